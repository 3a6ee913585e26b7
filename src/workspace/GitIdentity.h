// The user's identity for the commits Lumo and the agents make: the variables GIT_AUTHOR_EMAIL
// and GIT_COMMITTER_EMAIL (the GitHub no-reply address, unless the user turned private e-mail
// off), and GIT_AUTHOR_NAME and GIT_COMMITTER_NAME (the GitHub login) when git has no global
// user name of its own. Worked out on first use from the settings and kept; worked out again
// when the settings that feed it change.
#pragma once

#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "workspace/GitRunner.h"

#include <optional>
#include <shared_mutex>

namespace lumo::workspace {

class GitIdentity {
 public:
  // `git` asks git for the global user name; it must not carry this identity itself.
  GitIdentity(platform::DataFolder data, GitRunner git);
  GitIdentity(const GitIdentity&) = delete;
  GitIdentity& operator=(const GitIdentity&) = delete;

  // A copy of the identity variables, worked out first when nothing is kept yet; empty when
  // nothing applies.
  platform::EnvPairs github_identity();
  // Works the identity out again from the settings and git's global user name, and keeps it.
  // The settings "github_private_email", "github_noreply" and "github_login" feed it.
  void git_identity_env();

 private:
  platform::EnvPairs compute() const;

  platform::DataFolder m_data;
  GitRunner m_git;
  std::shared_mutex m_mutex;
  std::optional<platform::EnvPairs> m_cached;
};

}  // namespace lumo::workspace
