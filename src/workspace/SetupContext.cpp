/*
 * Asks git for the top folder of the repository around a folder; a failed or empty answer gives
 * nullopt.
 */
#include "workspace/SetupContext.h"

namespace lumo::workspace {

std::optional<std::string> repo_toplevel(const GitRunner& git, const std::filesystem::path& folder) {
  auto top = git.run_git(folder, {"rev-parse", "--show-toplevel"});
  if (!top || top->empty()) return std::nullopt;
  return std::move(*top);
}

}  // namespace lumo::workspace
