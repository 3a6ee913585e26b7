// Signing Antigravity in to a Google account through its adapter: the adapter prints the sign-in
// address (which opens in the user's browser) and is asked over its protocol to "initialize" and
// then "authenticate"; the adapter keeps the sign-in in its own files.
#pragma once

#include "base/Result.h"
#include "harness/registry/AntigravityAdapter.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::harness {

inline constexpr std::string_view kGoogleSignInHost = "accounts.google.com";
inline constexpr std::chrono::seconds kInitializeWait{60};
inline constexpr std::chrono::seconds kAuthenticateWait{330};

// The sign-in address in a line of the adapter's error output: from "https://<host>/" up to the
// next white space; none when the line holds none.
std::optional<std::string> find_sign_in_url(std::string_view line, std::string_view host = kGoogleSignInHost);

// Whether a message from the adapter is the reply to request `id`: its "id" is that non-negative
// integer and it carries no "method".
bool is_rpc_reply(const nlohmann::ordered_json& message, std::int64_t id);

// Lets another thread end a sign-in that waits for the user (at quit): the wait ends at once, as
// a time-out would. Cancelling before the sign-in starts makes it end as soon as it starts.
class SignInCancel {
 public:
  void cancel();
  // While a sign-in runs: what ends its wait (none once it is over).
  void attach(std::function<void()> stop);
  void detach();

 private:
  std::mutex m_mutex;
  bool m_cancelled = false;
  std::function<void()> m_stop;
};

struct AntigravitySignIn {
  std::filesystem::path home;  // the adapter is looked for in this home's data folder
  AdapterPlatform platform = AdapterPlatform::native();
  std::function<void(const std::string& url)> open_url;  // the user's browser
  SignInCancel* cancel = nullptr;                          // none: the sign-in runs its course
};

// Runs the sign-in, waiting up to 60 s for "initialize" and 330 s for "authenticate" on the
// context's clock. Errors are the user's texts: "Antigravity isn't installed yet — press Install
// first." (of kind NotInstalled), "couldn't start Antigravity: ...", "Timed out waiting for the
// Google sign-in.", the adapter's own message or "Sign-in failed.".
Result<void> antigravity_sign_in(const AntigravitySignIn& sign_in, const platform::ProgramContext& programs);

}  // namespace lumo::harness
