// GitHub's side of a workspace's branch as the application reads it: the GitHub command-line
// client for the branch's pull request, and the user's GitHub identity for the commits Lumo makes.
#pragma once

#include "workspace/MergedWork.h"

namespace lumo::workspace {
class GitIdentity;
class GithubCli;
}  // namespace lumo::workspace

namespace lumo::app {

class CliGithubSide final : public workspace::GithubSide {
 public:
  // Both must outlive this.
  CliGithubSide(const workspace::GithubCli& github, workspace::GitIdentity& identity)
      : m_github(github), m_identity(identity) {}

  Result<std::optional<records::PrStatus>> pr_view(const records::Workspace& workspace) override;
  platform::EnvPairs github_identity() override;

 private:
  const workspace::GithubCli& m_github;
  workspace::GitIdentity& m_identity;
};

}  // namespace lumo::app
