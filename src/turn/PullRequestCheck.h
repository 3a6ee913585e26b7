// The check of a chat's pull request after a turn whose agent worked with GitHub or pushed: once
// the pull request of the chat's workspace branch is merged, the chat hears of it and the
// workspace is archived when the settings ask for it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "workspace/MergedWork.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::base {
class Logger;
}

namespace lumo::turn {

// Whether a tool entry of the turn (its "ts" not before `turn_start_ms`) ran "gh pr", "git push",
// "git merge" or "gh api".
bool turn_touched_pull_request(const std::vector<nlohmann::ordered_json>& entries, std::uint64_t turn_start_ms);

// Reads the pull request of the chat's workspace branch and acts on a new merge. Nothing for a
// chat in the project's root workspace, a missing chat or workspace, or a pull request that can't
// be read (no GitHub program, no network): the check reports nothing.
void check_chat_pr_merged(const workspace::MergedWorkContext& context, workspace::GithubSide& github,
                          std::string_view folder, std::string_view sid);

// Runs each check on a thread of its own, as a turn must not wait for GitHub; the destructor waits
// for the checks still running. The context, GitHub side and log must outlive this.
class PullRequestChecks {
 public:
  PullRequestChecks(const workspace::MergedWorkContext& context, workspace::GithubSide& github, base::Logger& log)
      : m_context(context), m_github(github), m_log(log) {}
  ~PullRequestChecks();
  PullRequestChecks(const PullRequestChecks&) = delete;
  PullRequestChecks& operator=(const PullRequestChecks&) = delete;

  void start(std::string folder, std::string sid);

 private:
  struct Check {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  workspace::MergedWorkContext m_context;
  workspace::GithubSide& m_github;
  base::Logger& m_log;
  std::mutex m_mutex;
  std::list<Check> m_checks;
};

}  // namespace lumo::turn
