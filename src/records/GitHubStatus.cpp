/*
 * Builds the status reply member by member and extracts its values from text the `gh` client
 * printed. parse_gh_user_line yields the user from whom github_noreply_address forms the commit
 * address, and gh_version_line yields the version; running the client is left to the caller.
 */
#include "records/GitHubStatus.h"

#include "base/Text.h"
#include "records/RecordWriter.h"

#include <algorithm>

namespace lumo::records {

std::string write_github_status_json(const GhStatus& status, std::string_view install_command) {
  // Two members of the reply, "install_command" and "login_command", are not fields of GhStatus,
  // so a key table for the struct would not cover them.
  JsonWriter w;
  w.begin_object();
  w.key("installed");
  w.boolean(status.installed);
  w.key("authed");
  w.boolean(status.authed);
  w.key("user");
  serialize(w, status.user);
  w.key("version");
  serialize(w, status.version);
  w.key("install_command");
  w.string(install_command);
  w.key("login_command");
  w.string(kGhLoginCommand);
  w.key("noreply");
  serialize(w, status.noreply);
  w.key("private_email");
  w.boolean(status.private_email);
  w.key("lumo_credit");
  w.boolean(status.lumo_credit);
  w.end_object();
  return w.take();
}

std::optional<GhUser> parse_gh_user_line(std::string_view output) {
  std::string_view line = base::first_line(output);
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view id = line.substr(0, tab);
  std::string_view login = line.substr(tab + 1);
  // all_of is true for an empty range, so an empty id needs its own test. "42\tocto" passes with
  // id "42" and login "octo"; "4x\tocto" does not.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (login.empty()) return std::nullopt;
  return GhUser{std::string(id), std::string(login)};
}

std::string github_noreply_address(const GhUser& user) {
  return user.id + "+" + user.login + "@users.noreply.github.com";
}

std::optional<std::string> gh_version_line(std::string_view output) {
  std::string_view line = base::trim(base::first_line(output));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace lumo::records
