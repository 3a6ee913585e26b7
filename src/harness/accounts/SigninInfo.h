// Who is signed in to an agent, read from the agent's own sign-in files: Claude Code's
// ".claude.json", Codex's "auth.json" with its ID token, OpenCode's and pi's "auth.json", Cursor's
// "cli-config.json". The e-mail becomes an account's label, the plan or organisation its detail,
// OpenCode's plan its badge. Nothing is cached; every call reads the files again.
#pragma once

#include "base/Clock.h"
#include "records/HarnessId.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

struct SigninInfo {
  std::vector<std::string> providers;  // OpenCode's and pi's keys of "auth.json", sorted by bytes
  std::optional<std::string> label;    // the identity, as a rule an e-mail address
  std::optional<std::string> detail;   // the plan, organisation or provider of the identity
  std::optional<std::string> badge;    // "OpenCode Zen" or "OpenCode Go"

  bool operator==(const SigninInfo&) const = default;
};

// What the agent registry reads of the sign-ins whose files this layer does not know.
class SigninReaders {
 public:
  virtual ~SigninReaders() = default;
  // Cursor's signed-in e-mail, read from the user's home.
  virtual std::optional<std::string> cursor_email(const std::filesystem::path& home) const = 0;
  // Antigravity's sign-in type in a folder; none: not known.
  virtual std::optional<std::string> antigravity_auth_type(const std::filesystem::path& folder) const = 0;
};

// Reads nothing: Cursor has no e-mail, Antigravity's sign-in type is not known.
class NoSigninReaders final : public SigninReaders {
 public:
  std::optional<std::string> cursor_email(const std::filesystem::path&) const override {
    return std::nullopt;
  }
  std::optional<std::string> antigravity_auth_type(const std::filesystem::path&) const override {
    return std::nullopt;
  }
};

// One for every sign-in read without the agent registry.
const SigninReaders& no_signin_readers();

struct SigninSources {
  std::optional<std::filesystem::path> user_home;
  // Antigravity's folder when the account has none (GEMINI_HOME, else "<home>/.gemini").
  std::optional<std::filesystem::path> gemini_home;
  base::Clock* clock = nullptr;  // for the retrying reads; never null once made
  // Cursor's e-mail and Antigravity's sign-in type (the agent registry's readers); must outlive
  // the sources.
  std::reference_wrapper<const SigninReaders> readers = no_signin_readers();
};

// A JSON web token's payload, not checked: the part between the first "." and the next (or the
// end), unpadded URL-safe base64 (trailing "=" ignored), parsed as JSON. Nothing on any failure.
std::optional<nlohmann::ordered_json> jwt_payload(std::string_view token);

// What the agent's files say about its sign-in for the account folder `account_home` (none: the
// agent's usual place under the user's home). Never fails: whatever can't be read stays empty.
SigninInfo agent_signin_info(records::HarnessId agent, const std::optional<std::filesystem::path>& account_home,
                             const SigninSources& sources);

// One line that changes whenever the sign-in changes: the facts above with a few more (Codex's
// auth mode and key, Antigravity's sign-in type and token file), "|"-joined.
std::string agent_signin_detail(records::HarnessId agent, const std::optional<std::filesystem::path>& account_home,
                                const SigninSources& sources);

}  // namespace lumo::harness
