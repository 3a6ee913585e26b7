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

struct SigninSources {
  std::optional<std::filesystem::path> user_home;
  // Antigravity's folder when the account has none (GEMINI_HOME, else "<home>/.gemini").
  std::optional<std::filesystem::path> gemini_home;
  base::Clock* clock = nullptr;  // for the retrying reads; never null once made
  // Cursor's signed-in e-mail, read from the user's home (the agent registry's reader).
  std::function<std::optional<std::string>(const std::filesystem::path& home)> cursor_email;
  // Antigravity's sign-in type in a folder (the agent registry's reader); none: not known.
  std::function<std::optional<std::string>(const std::filesystem::path& folder)> antigravity_auth_type;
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
