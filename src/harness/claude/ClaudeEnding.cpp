// Ending Claude Code processes: one alone or with what it started, everything of one chat, every
// chat at quit (bounded), and the list of chats that still have something running.
#include "harness/claude/KeptClaude.h"

#include "platform/ChildRegistry.h"
#include "platform/TurnRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace lumo::harness {

namespace {

// An empty optional is accepted, so a caller can pass on take_child() unchecked.
void kill_and_wait(std::optional<platform::ChildProcess> child) {
  if (!child) return;
  (void)child->kill();  // it may have ended already; the wait reaps it
  (void)child->wait();  // reaping only: how it ended is not needed
}

}  // namespace

// The group is stopped while its leader has not been waited for yet: once the child is reaped, the
// system may give its pid to something else. For the same reason the registry forgets the group
// only at the end.
void ClaudeProcesses::end_kept_claude_tree(KeptClaudeProcess& process) {
  process.stdin_pipe->close();
  std::optional<platform::ChildProcess> child = process.take_child();
  if (!child) return;
  m_children.stop_child_group(process.pid);
  kill_and_wait(std::move(child));
  m_children.forget_ended_child_group(process.pid);
}

// Ends Claude Code but not the work it started. The group is looked up before the kill, while
// whether it is still busy is asked after the wait, when Claude Code itself no longer runs in it.
void ClaudeProcesses::end_kept_claude_alone(std::shared_ptr<KeptClaudeProcess> process) {
  std::vector<platform::Pid> leftovers;
  if (m_children.find_child_group(process->pid)) leftovers.push_back(process->pid);
  process->stdin_pipe->close();
  kill_and_wait(process->take_child());
  record_claude_leftover_children(process->sid, leftovers);
  m_children.forget_ended_child_group(process->pid);
  call_exit_hook(process->sid);
  process.reset();
}

void ClaudeProcesses::record_claude_leftover_children(std::string_view sid, const std::vector<platform::Pid>& pids) {
  // Only groups that still run other work than the ended process are worth remembering.
  std::vector<platform::Pid> busy;
  for (platform::Pid pid : pids)
    if (m_children.keep_busy_child_group(pid)) busy.push_back(pid);
  if (busy.empty()) return;
  bool ended = false;
  {
    // The ended mark is read with the leftover lock held. end_kept_claude_process sets the mark
    // first and collects the leftovers later, so a pid either joins the list in time for that
    // collection or is found here to belong to an ended chat. Checked outside the lock, it could
    // be added after the collection and stay behind.
    std::lock_guard leftovers(m_leftover_mutex);
    {
      std::lock_guard set(m_ended_mutex);
      ended = m_ended.contains(sid);
    }
    if (!ended) {
      auto& list = m_leftovers[std::string(sid)];
      for (platform::Pid pid : busy)
        if (std::ranges::find(list, pid) == list.end()) list.push_back(pid);
    }
  }
  // The chat's list may already have been collected, so these groups are taken here, after both
  // locks are released.
  if (ended)
    for (platform::Pid pid : busy) m_children.child_registry_take(pid);
}

void ClaudeProcesses::end_kept_claude_process(std::string_view sid) {
  std::shared_ptr<KeptClaudeProcess> process;
  {
    std::lock_guard pool(m_pool_mutex);
    {
      // Marked before anything is ended, so that leftovers recorded from now on are taken at once
      // and not stored.
      std::lock_guard set(m_ended_mutex);
      m_ended.emplace(sid);
    }
    if (auto it = m_pool.find(sid); it != m_pool.end()) {
      process = std::move(it->second);
      m_pool.erase(it);
    }
  }
  if (process) {
    process->idle->store(false);
    end_kept_claude_tree(*process);
  }
  if (std::shared_ptr<KeptClaudeProcess> spare = take_spare_of(sid)) end_kept_claude_tree(*spare);
  if (m_turns) {
    // A turn whose pid is still 0 has no group to stop. For the others only the group is stopped;
    // nothing is reaped here.
    if (auto turn = m_turns->running_turn(sid); turn && turn->pid.load() != 0) {
      m_log.line(fmt::format("[lumo] claude: {} is going while its turn still runs — ending its process", sid));
      if (m_children.find_child_group(turn->pid.load())) m_children.stop_child_group(turn->pid.load());
    }
  }
  std::vector<platform::Pid> leftovers;
  {
    std::lock_guard guard(m_leftover_mutex);
    if (auto it = m_leftovers.find(sid); it != m_leftovers.end()) {
      leftovers = std::move(it->second);
      m_leftovers.erase(it);
    }
  }
  for (platform::Pid pid : leftovers) m_children.child_registry_take(pid);
  // Called only when the pool held a process; a spare, a running turn or leftovers alone don't
  // cause it.
  if (process) call_exit_hook(process->sid);
}

void ClaudeProcesses::end_all_claude_processes() {
  close_spares();
  std::vector<std::string> chats;
  {
    std::lock_guard guard(m_pool_mutex);
    for (const auto& entry : m_pool) chats.push_back(entry.first);
  }
  {
    std::lock_guard guard(m_leftover_mutex);
    for (const auto& entry : m_leftovers) chats.push_back(entry.first);
  }
  if (m_turns)
    for (std::string& chat : m_turns->running_turn_chats()) chats.push_back(std::move(chat));
  // One chat can come from several sources. With A and B in the pool and A among the leftovers,
  // sorting puts both A's side by side and two endings start, not three.
  std::ranges::sort(chats);
  chats.erase(std::unique(chats.begin(), chats.end()), chats.end());
  if (chats.empty()) return;

  // Shared with the threads because this method may return at the limit while some of them have
  // yet to send.
  auto done = std::make_shared<base::Channel<int>>();
  for (const std::string& chat : chats) {
    // Not waited for past the limit: a chat whose ending hangs must not hold up quitting.
    const bool started = start_thread("claude-end", [this, chat, done] {
      end_kept_claude_process(chat);
      done->send(1);
    });
    // Without a thread the chat is ended right here; its message keeps the count at one for each
    // chat, which the loop below relies on.
    if (!started) {
      end_kept_claude_process(chat);
      done->send(1);
    }
  }
  // One deadline for all chats together: if the first answer takes 3 seconds, 1 second is left for
  // the rest.
  const base::MonoTime deadline = m_clock.mono_now() + std::chrono::seconds(4);
  for (std::size_t i = 0; i < chats.size(); ++i) {
    if (!done->recv_until(m_clock, deadline)) {
      m_log.line("[lumo] claude: ending the chats' processes took over 4s — going on");
      return;
    }
  }
}

std::vector<ClaudeChatActivity> ClaudeProcesses::claude_chats_with_running_children() {
  std::vector<std::shared_ptr<KeptClaudeProcess>> kept;
  {
    // Copying the shared pointers keeps each process object valid after the lock is released, even
    // if its chat is ended meanwhile.
    std::lock_guard guard(m_pool_mutex);
    for (const auto& entry : m_pool) kept.push_back(entry.second);
  }
  std::vector<ClaudeChatActivity> list;
  for (const auto& process : kept) {
    if (!process->alive()) continue;
    ClaudeChatActivity entry{process->folder, process->sid, {}};
    for (BackgroundTask& task : process->background_tasks()) entry.tasks.push_back(std::move(task.description));
    list.push_back(std::move(entry));
  }
  std::lock_guard guard(m_leftover_mutex);
  for (const auto& [sid, pids] : m_leftovers) {
    // A chat listed for its live process is not repeated for its leftovers. One listed for
    // leftovers alone has an empty folder and no task names.
    if (std::ranges::any_of(list, [&](const ClaudeChatActivity& entry) { return entry.sid == sid; })) continue;
    if (std::ranges::any_of(pids, [&](platform::Pid pid) { return m_children.background_group_busy(pid); }))
      list.push_back({"", sid, {}});
  }
  return list;
}

}  // namespace lumo::harness
