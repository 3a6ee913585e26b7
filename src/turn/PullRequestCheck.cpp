/*
 * Searches a turn's transcript entries for commands that touch pull requests, and checks a chat's
 * pull request in the background. PullRequestChecks::start gives each check a thread that runs
 * check_chat_pr_merged and then raises a shared flag. The next start joins the threads whose flag
 * is up, and the destructor joins the rest.
 */
#include "turn/PullRequestCheck.h"

#include "base/JsonTree.h"
#include "base/Thread.h"
#include "store/ChatStore.h"
#include "workspace/MergedWork.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

#include <array>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

bool turn_touched_pull_request(const std::vector<Json>& entries, std::uint64_t turn_start_ms) {
  static constexpr std::array<std::string_view, 4> kCommands = {"gh pr", "git push", "git merge", "gh api"};
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    auto kind = entry.find("kind");
    auto text = entry.find("text");
    if (kind == entry.end() || *kind != "tool" || text == entry.end() || !text->is_string()) continue;
    // An entry without a "ts" counts as time 0, so it is skipped for any turn start above 0.
    if (base::unsigned_member(entry, "ts").value_or(0) < turn_start_ms) continue;
    const std::string& command = text->get_ref<const std::string&>();
    // A plain substring search, so "cd app && git push origin main" counts too.
    for (std::string_view wanted : kCommands)
      if (command.find(wanted) != std::string::npos) return true;
  }
  return false;
}

void check_chat_pr_merged(const workspace::MergedWorkContext& context, workspace::GithubSide& github,
                          std::string_view folder, std::string_view sid) {
  const auto chat = store::load_session(context.data, folder, sid);
  if (!chat || !chat->workspace_id) return;
  const auto workspace = workspace::load_workspace(context.git, context.data, folder, *chat->workspace_id);
  if (!workspace || workspace->implicit) return;
  // The next check acts on it again.
  (void)workspace::act_on_pull_request(context, github, folder, workspace->id);
}

PullRequestChecks::~PullRequestChecks() {
  std::lock_guard guard(m_mutex);
  // Destroying a std::thread that is still joinable ends the program, so each one left in the list
  // is joined first.
  for (Check& check : m_checks) check.thread.join();
}

void PullRequestChecks::start(std::string folder, std::string sid) {
  std::lock_guard guard(m_mutex);
  // The checks that ended are joined here, so the list holds only those still running.
  for (auto it = m_checks.begin(); it != m_checks.end();) {
    if (it->done->load()) {
      // Raising the flag is the last thing the check does, so this join hardly waits although the
      // mutex is held.
      it->thread.join();
      it = m_checks.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = base::spawn_named(
      "lumo-pr-check",
      [this, done, folder = std::move(folder), sid = std::move(sid)] {
        check_chat_pr_merged(m_context, m_github, folder, sid);
        done->store(true);
      },
      m_log);
  m_checks.push_back(Check{std::move(thread), std::move(done)});
}

}  // namespace lumo::turn
