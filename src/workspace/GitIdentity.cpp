#include "workspace/GitIdentity.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/Settings.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace lumo::workspace {

namespace {

// A text setting that is there and not empty.
const std::string* identity_text(const std::optional<std::string>& value) {
  return value && !value->empty() ? &*value : nullptr;
}

}  // namespace

GitIdentity::GitIdentity(platform::DataFolder data, GitRunner git) : m_data(std::move(data)), m_git(std::move(git)) {}

platform::EnvPairs GitIdentity::github_identity() {
  {
    std::shared_lock lock(m_mutex);
    if (m_cached) return *m_cached;
  }
  git_identity_env();
  std::shared_lock lock(m_mutex);
  return m_cached.value_or(platform::EnvPairs{});
}

void GitIdentity::git_identity_env() {
  // Worked out without the lock: it runs git.
  platform::EnvPairs identity = compute();
  std::unique_lock lock(m_mutex);
  m_cached = std::move(identity);
}

platform::EnvPairs GitIdentity::compute() const {
  const platform::Settings settings = platform::read_settings(m_data);
  if (!settings.github_private_email) return {};
  auto noreply = identity_text(settings.github_noreply);
  if (!noreply) return {};
  platform::EnvPairs identity = {{"GIT_AUTHOR_EMAIL", *noreply}, {"GIT_COMMITTER_EMAIL", *noreply}};

  // Git's own global user name, when it has one, stays in force.
  platform::ProcCommand command = m_git.git_command();
  command.args({"config", "--global", "user.name"});
  auto output = m_git.run_command(command);
  bool has_name = output && output->status.success() && !base::is_blank(base::to_valid_utf8(output->out));
  if (!has_name) {
    if (auto login = identity_text(settings.github_login)) {
      identity.emplace_back("GIT_AUTHOR_NAME", *login);
      identity.emplace_back("GIT_COMMITTER_NAME", *login);
    }
  }
  return identity;
}

}  // namespace lumo::workspace
