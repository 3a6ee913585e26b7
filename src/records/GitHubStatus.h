// The `github_status` reply: whether GitHub's command-line client is there and signed in, as
// whom, and how commits and pull requests made for the user are attributed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::records {

struct GhStatus {
  bool installed = false;              // `gh` is on the search path
  bool authed = false;                 // `gh` named the signed-in user's id and login
  std::optional<std::string> user;     // the login
  std::optional<std::string> version;  // the first line of `gh --version`
  std::optional<std::string> noreply;  // the user's no-reply commit address
  bool private_email = true;           // the `github_private_email` setting (true when unset)
  bool lumo_credit = true;             // the `github_lumo_credit` setting (true when unset)

  bool operator==(const GhStatus&) const = default;
};

// The command a terminal runs to sign in with GitHub's client.
inline constexpr std::string_view kGhLoginCommand = "gh auth login";

// Nine members in order; "install_command" is the system's own (`install_command`), and
// "login_command" the fixed text above.
std::string write_github_status_json(const GhStatus& status, std::string_view install_command);

struct GhUser {
  std::string id;  // numeric
  std::string login;

  bool operator==(const GhUser&) const = default;
};

// The line `gh api user --jq '[.id, .login] | @tsv'` prints: "<id>\t<login>". None unless the id is
// all digits and the login is not empty.
std::optional<GhUser> parse_gh_user_line(std::string_view output);

// "<id>+<login>@users.noreply.github.com".
std::string github_noreply_address(const GhUser& user);

// The first line of what `gh --version` printed, without its line end and trimmed; none when it
// printed nothing.
std::optional<std::string> gh_version_line(std::string_view output);

}  // namespace lumo::records
