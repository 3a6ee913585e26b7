/*
 * Runs single git commands and shapes small pieces of text around them. run_git_in() picks
 * standard output or standard error by the exit status, and git_config_value() builds on it,
 * folding failure and blank output into one empty answer. The remaining helpers share no state
 * with these or each other.
 */
#include "harness/GitSetupSteps.h"

#include "base/Text.h"

#include <algorithm>

namespace lumo::harness {

Result<std::string> run_git_in(const workspace::GitRunner& git, const std::filesystem::path& folder,
                               const platform::EnvPairs& first, const platform::EnvPairs& second,
                               const workspace::GitArgv& args) {
  platform::ProcCommand command = git.git_command();
  command.args(args).set_cwd(folder).envs(first).envs(second);
  platform::CommandOutput output = TRY(git.run_command(command));
  if (output.status.success()) return std::string(base::trim(base::to_valid_utf8(output.out)));
  return Error(std::string(base::trim(base::to_valid_utf8(output.err))));
}

std::optional<std::string> git_config_value(const workspace::GitRunner& git, const std::filesystem::path& folder,
                                            const platform::EnvPairs& env, std::string_view key) {
  auto value = run_git_in(git, folder, env, {}, {"config", std::string(key)});
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

std::string gitignore_write_error(const Error& error) {
  return "Couldn't write .gitignore: " + error.message();
}

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // "a\nb" has one line feed and counts 2; "a\nb\n" has two and also counts 2.
  return text.ends_with('\n') ? count : count + 1;
}

void push_unique(std::vector<std::string>& list, std::string_view text) {
  // Appending at the end keeps names in the order they first came.
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

}  // namespace lumo::harness
