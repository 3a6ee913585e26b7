#include "app/CliGithubSide.h"

#include "workspace/GitIdentity.h"
#include "workspace/GithubCli.h"

namespace lumo::app {

Result<std::optional<records::PrStatus>> CliGithubSide::pr_view(const records::Workspace& workspace) {
  // Without a branch the client would read the pull request of whatever is checked out.
  if (workspace.branch.empty()) return std::optional<records::PrStatus>();
  return m_github.pr_view(workspace.directory, workspace.branch);
}

platform::EnvPairs CliGithubSide::github_identity() { return m_identity.github_identity(); }

}  // namespace lumo::app
