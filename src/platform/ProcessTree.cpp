#include "platform/ProcessTree.h"

#include "base/Text.h"

#include <algorithm>
#include <numeric>

namespace lumo::platform {

namespace {

// The table's rows grouped by parent, each group in table order, so one walk costs a sort
// instead of a scan of the whole table per visited process.
class ChildIndex {
 public:
  explicit ChildIndex(std::span<const ProcessEntry> table) : m_table(table), m_order(table.size()) {
    std::iota(m_order.begin(), m_order.end(), 0u);
    std::stable_sort(m_order.begin(), m_order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return table[a].parent < table[b].parent; });
  }

  std::span<const std::uint32_t> children_of(Pid parent) const {
    auto first = std::lower_bound(m_order.begin(), m_order.end(), parent,
                                  [&](std::uint32_t i, Pid p) { return m_table[i].parent < p; });
    auto last = std::upper_bound(first, m_order.end(), parent,
                                 [&](Pid p, std::uint32_t i) { return p < m_table[i].parent; });
    return {m_order.data() + (first - m_order.begin()), static_cast<std::size_t>(last - first)};
  }

 private:
  std::span<const ProcessEntry> m_table;
  std::vector<std::uint32_t> m_order;
};

// Walks below (root, root_start), appending every qualifying process not yet visited. The stack
// takes the process found last first, as a depth-first walk over a snapshot does.
void walk_into(std::span<const ProcessEntry> table, const ChildIndex& index, std::vector<bool>& visited,
               Pid root, StartTime root_start, std::vector<ProcessEntry>& out) {
  std::vector<std::pair<Pid, StartTime>> stack{{root, root_start}};
  while (!stack.empty()) {
    auto [parent, parent_start] = stack.back();
    stack.pop_back();
    for (std::uint32_t i : index.children_of(parent)) {
      const ProcessEntry& entry = table[i];
      if (visited[i] || entry.pid == parent || entry.pid == root || entry.pid == 0) continue;
      if (!entry.running() || entry.start < parent_start) continue;
      visited[i] = true;
      stack.emplace_back(entry.pid, entry.start);
      out.push_back(entry);
    }
  }
}

}  // namespace

std::vector<ProcessEntry> walk_descendants(std::span<const ProcessEntry> table, Pid root,
                                           StartTime root_start) {
  std::vector<ProcessEntry> out;
  if (table.empty()) return out;
  ChildIndex index(table);
  std::vector<bool> visited(table.size(), false);
  walk_into(table, index, visited, root, root_start, out);
  return out;
}

std::vector<ProcessEntry> job_members(std::span<const ProcessEntry> table, const JobSpec& spec) {
  std::vector<ProcessEntry> out;
  std::vector<bool> visited(table.size(), false);
  auto take = [&](std::size_t i) {
    if (visited[i]) return;
    visited[i] = true;
    out.push_back(table[i]);
  };

  if (const auto& leader = spec.group_leader) {
    // A group's id is the pid of the process that made it. While that pid names another process,
    // the group of that id is a stranger's. When the pid names nothing, the group may still be
    // ours (its leader ended and was collected) or a stranger's whose leader also ended; the
    // session tells them apart in practice.
    auto row = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.pid == leader->pid; });
    bool leader_here = row != table.end();
    if (!leader_here || row->start == leader->start) {
      for (std::size_t i = 0; i < table.size(); ++i) {
        const ProcessEntry& entry = table[i];
        if (entry.group != leader->pid || !entry.running() || entry.start < leader->start) continue;
        if (!leader_here && entry.session != leader->session) continue;
        take(i);
      }
    }
  }
  for (const ProcessIdentity& member : spec.assigned) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const ProcessEntry& entry = table[i];
      if (entry.pid == member.pid && entry.start == member.start && entry.running()) take(i);
    }
  }

  if (out.empty()) return out;
  ChildIndex index(table);
  std::size_t roots = out.size();
  for (std::size_t r = 0; r < roots; ++r) {
    ProcessEntry root = out[r];
    walk_into(table, index, visited, root.pid, root.start, out);
  }
  return out;
}

std::vector<ProcessEntry> session_members(std::span<const ProcessEntry> table, ProcessIdentity leader) {
  std::vector<ProcessEntry> members;
  if (leader.pid <= 0) return members;
  auto row = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.pid == leader.pid; });
  if (row != table.end() && row->start != leader.start) return members;  // a stranger's session now
  for (const ProcessEntry& entry : table)
    if (entry.session == leader.pid && entry.running() && entry.start >= leader.start) members.push_back(entry);
  return members;
}

bool group_signal_is_safe(std::span<const ProcessEntry> table, const GroupLeader& leader) {
  auto row = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.pid == leader.pid; });
  return row != table.end() && row->start == leader.start;
}

bool is_console_host_path(std::string_view path) {
  constexpr std::string_view kSuffix = "\\conhost.exe";
  return path.size() >= kSuffix.size() &&
         base::ascii_lower(path.substr(path.size() - kSuffix.size())) == kSuffix;
}

void prune_ended_jobs(std::vector<EndedJob>& list, base::MonoTime now) {
  std::erase_if(list, [&](const EndedJob& job) {
    // Whole seconds, as the age of an entry is counted: 29.9 s is still young.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - job.when);
    if (age >= std::chrono::seconds(30)) return true;
    return std::none_of(job.processes.begin(), job.processes.end(),
                        [](const auto& p) { return p.running(); });
  });
}

}  // namespace lumo::platform
