/*
 * Decides whether an agent's update may begin and holds other work back until it ends.
 * `begin_agent_update` looks for running turns and for programs of the install, marks the agent
 * and returns a guard; ending the guard clears the mark and runs the queued actions. Meanwhile
 * `defer_until_update_done` queues work and `wait_for_agent_update` polls the mark for a chat's
 * turn. One mutex covers the set of marked agents and the queue, and it is not held while actions
 * run or a turn sleeps. Install roots and process paths are compared as normalised text.
 */
#include "harness/updates/UpdateGuard.h"

#include "base/Text.h"
#include "platform/TurnRegistry.h"
#include "records/WorkingAgent.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::harness {

namespace {

// Both are used by `wait_for_agent_update`: it looks again after each 100 ms step, so the end of
// an update or a stop request is noticed about that soon.
constexpr std::chrono::seconds kTurnWaitLimit{360};
constexpr std::chrono::milliseconds kTurnWaitStep{100};

// Expects slashes already turned to "/". The loop also takes off a repeated prefix: "//?///?/c:/x"
// becomes "c:/x".
std::string_view without_verbatim_prefixes(std::string_view text) {
  while (text.starts_with("//?/"))
    text.remove_prefix(4);
  return text;
}

// A root ending in "/" matches what lies below it; any other root only an equal path.
bool root_matches(const std::string& root, std::string_view path) {
  // The trailing "/" keeps neighbours apart: "c:/npm/" matches "c:/npm/bin/a.exe" but not
  // "c:/npm-old/a.exe".
  return root.ends_with('/') ? path.starts_with(root) : path == root;
}

bool matches_any_root(const std::vector<std::string>& roots, std::string_view path) {
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) { return root_matches(root, path); });
}

// Node.js as the process list names its program: "node.exe" on Windows, "node" (Debian: "nodejs") here.
bool is_node_program(std::string_view normalised) {
  // Needs a path from `normalize_path_for_match`, since only "/" is searched for and the names
  // below are lowercase. Without a slash the whole text is the name.
  std::size_t slash = normalised.rfind('/');
  std::string_view name = slash == std::string_view::npos ? normalised : normalised.substr(slash + 1);
  return name == "node.exe" || name == "node" || name == "nodejs";
}

// The script a Node.js command line runs: the first argument after the program that is empty or
// does not begin with "-".
std::optional<std::string> node_script_argument(std::string_view command_line) {
  // Word 0 is the program itself, so the search starts at 1: `node --no-warnings cli.js run` gives
  // "cli.js". An empty command line gives none.
  std::vector<std::string> words = split_command_line_words(command_line);
  for (std::size_t i = 1; i < words.size(); ++i)
    if (words[i].empty() || !words[i].starts_with('-')) return words[i];
  return std::nullopt;
}

}  // namespace

// Slashes are turned before the prefix is looked for, because `\\?\` only then reads "//?/".
// `\\?\C:\Npm\\Bin` becomes "//?/c:/npm//bin", then "c:/npm//bin", then "c:/npm/bin".
std::string normalize_path_for_match(std::string_view path) {
  std::string slashed = base::to_lower(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string_view rest = without_verbatim_prefixes(slashed);
  std::string out;
  out.reserve(rest.size());
  // The two leading slashes go straight into `out`, as the loop would make them one. Further
  // slashes right after them are dropped: "///srv/x" gives "//srv/x".
  if (rest.starts_with("//")) {
    out = "//";
    rest.remove_prefix(2);
  }
  for (char c : rest) {
    if (c == '/' && out.ends_with('/')) continue;
    out.push_back(c);
  }
  return out;
}

std::string lowered_slashed_path(std::string_view path) {
  std::string slashed = base::to_lower(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // Copied into a new string because the view points into the local `slashed`.
  return std::string(without_verbatim_prefixes(slashed));
}

// Strips all trailing slashes before adding one, so `C:\npm` and `C:\npm\` both give "c:/npm/". An
// empty path gives "/", which as a root matches every path that begins with a slash.
std::string path_root_prefix(std::string_view path) {
  std::string root = normalize_path_for_match(path);
  while (root.ends_with('/'))
    root.pop_back();
  root.push_back('/');
  return root;
}

// `"C:\Program Files\node.exe" cli.js ""` gives three words, the last one empty. A backslash is an
// ordinary character and doesn't escape a quote. After a quote that is never closed, the rest of
// the line belongs to one word.
std::vector<std::string> split_command_line_words(std::string_view command_line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  std::size_t pos = 0;
  while (pos < command_line.size()) {
    std::string_view rest = command_line.substr(pos);
    if (!quoted) {
      // If trimming shortens the rest, white space stands at `pos`. What remains is a suffix of
      // the line, so its length gives the new position, and a whole run of white space is skipped
      // at once.
      std::string_view after_space = base::trim_start(rest);
      if (after_space.size() < rest.size()) {
        if (in_word) words.push_back(std::move(word));
        // A moved-from string has no specified content, so it is emptied before the next word is
        // gathered.
        word.clear();
        in_word = false;
        pos = command_line.size() - after_space.size();
        continue;
      }
    }
    if (rest.front() == '"') {
      quoted = !quoted;
      // Set at the quote and not only at a character, so that `""` counts as a word.
      in_word = true;
      ++pos;
      continue;
    }
    // Copies one whole character, so a multi-byte one isn't split. Where none can be read, a
    // single byte is taken instead; `pos` must advance in every pass or the loop would not end.
    std::string_view scalar = base::first_scalars(rest, 1);
    if (scalar.empty()) scalar = rest.substr(0, 1);
    word.append(scalar);
    in_word = true;
    pos += scalar.size();
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::optional<ProgramInUse> find_program_in_use(const std::vector<platform::RunningProgram>& processes,
                                                const InstallRoots& roots) {
  for (const platform::RunningProgram& process : processes) {
    std::string image = normalize_path_for_match(process.path);
    bool found = matches_any_root(roots.programs, image);
    // The command line is only split when the program's own path didn't match, there are script
    // roots and the process is Node.js. Node.js itself may lie outside the install while its
    // script lies within.
    if (!found && !roots.scripts.empty() && is_node_program(image)) {
      if (auto script = node_script_argument(process.command_line))
        found = matches_any_root(roots.scripts, normalize_path_for_match(*script));
    }
    // Hands back the path as listed, not the normalised text, because `begin_agent_update` shows
    // it in its message.
    if (found) return ProgramInUse{process.pid, process.path};
  }
  return std::nullopt;
}

// Quotes and backslashes in the text are escaped: `a"b\c` gives `Agent("a\"b\\c")`.
std::string AgentUpdateBusy::debug_text() const {
  if (kind == Kind::Chat) return "Chat";
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "Agent(\"" + escaped + "\")";
}

std::string agent_updating_message(records::HarnessId agent) {
  return fmt::format("Lumo is updating {} in the background. Try again in a moment.",
                     records::agent_display_name(records::harness_id_text(agent)));
}

// The source's pointer becomes null, so its destructor does nothing. Otherwise returning the guard
// from `begin_agent_update` would clear the mark as soon as the local one was destroyed.
AgentUpdateGuard::AgentUpdateGuard(AgentUpdateGuard&& other) noexcept
    : m_updates(std::exchange(other.m_updates, nullptr)), m_agent(other.m_agent), m_marker(std::move(other.m_marker)) {}

AgentUpdateGuard::~AgentUpdateGuard() {
  end();
}

void AgentUpdateGuard::end() {
  // Taking the pointer first makes a second call, such as the destructor after an explicit `end`,
  // return at once.
  AgentUpdates* updates = std::exchange(m_updates, nullptr);
  if (!updates) return;
  // The marker goes while the agent is still marked. Once unmarked, queued actions run and another
  // update may write a marker at the same path, which a later removal would delete.
  if (m_marker) {
    std::error_code ec;
    std::filesystem::remove(*m_marker, ec);  // a marker left behind reads as a cut-off update later
  }
  updates->set_agent_update_running(m_agent, false);
}

// The registry, clock and logger are kept as references and must outlive this object. An empty
// `programs` is accepted; `begin_agent_update` then treats the list as unavailable.
AgentUpdates::AgentUpdates(platform::TurnRegistry& turns, base::Clock& clock, base::Logger& log,
                           ProgramLister programs)
    : m_turns(turns), m_clock(clock), m_log(log), m_programs(std::move(programs)) {}

bool AgentUpdates::agent_update_running(records::HarnessId agent) const {
  std::lock_guard guard(m_mutex);
  return m_running.contains(agent);
}

std::optional<DeferredAction> AgentUpdates::defer_until_update_done(records::HarnessId agent,
                                                                    DeferredAction action) {
  // The test and the queueing share one lock, so an update can't end in between and leave the
  // action in a queue that was already emptied.
  std::lock_guard guard(m_mutex);
  if (!m_running.contains(agent)) return std::optional<DeferredAction>(std::move(action));
  m_deferred.emplace_back(agent, std::move(action));
  return std::nullopt;
}

void AgentUpdates::set_agent_update_running(records::HarnessId agent, bool running) {
  std::vector<DeferredAction> taken;
  {
    std::lock_guard guard(m_mutex);
    if (running) {
      m_running.insert(agent);
      return;
    }
    m_running.erase(agent);
    std::vector<std::pair<records::HarnessId, DeferredAction>> others;
    // Splits the queue in one pass; both parts keep their order, and actions for other agents stay
    // queued.
    for (auto& entry : m_deferred) {
      if (entry.first == agent)
        taken.push_back(std::move(entry.second));
      else
        others.push_back(std::move(entry));
    }
    m_deferred = std::move(others);
  }
  // Run without the lock, since an action may call back into this object and the mutex can't be
  // locked twice by one thread. Actions must not throw when the guard's destructor leads here, as
  // that would end the program.
  for (DeferredAction& action : taken)
    action();
}

bool AgentUpdates::any_turn_running() const {
  return !m_turns.running_turn_chats().empty();
}

std::expected<AgentUpdateGuard, AgentUpdateBusy> AgentUpdates::begin_agent_update(records::HarnessId agent,
                                                                                  const InstallRoots& roots) {
  if (any_turn_running()) return std::unexpected(AgentUpdateBusy::chat());
  // Without roots there is nothing to compare, so the programs aren't listed.
  if (!roots.empty()) {
    // A missing lister and a failed listing both refuse the update, because a running program of
    // the install can't be ruled out.
    auto programs = m_programs ? m_programs() : std::nullopt;
    if (!programs) return std::unexpected(AgentUpdateBusy::agent(std::string(kCouldNotListPrograms)));
    if (auto in_use = find_program_in_use(*programs, roots))
      return std::unexpected(
          AgentUpdateBusy::agent(fmt::format("{} (pid {}) runs from its install", in_use->path, in_use->pid)));
  }
  set_agent_update_running(agent, true);
  // Made right after the marking, so that leaving this function without handing the guard on
  // clears the mark again.
  AgentUpdateGuard guard(*this, agent);
  // A turn that registered between the first test and the marking is caught here; one that
  // starts after the marking finds the agent marked and waits for the update.
  if (any_turn_running()) {
    guard.end();
    return std::unexpected(AgentUpdateBusy::chat());
  }
  return guard;
}

std::expected<bool, std::string> AgentUpdates::wait_for_agent_update(records::HarnessId agent,
                                                                     std::string_view chat) {
  if (agent_update_running(agent)) {
    m_log.line(fmt::format("[lumo] {}: an update is running \u2014 the turn waits for it",
                           records::harness_id_text(agent)));
    // Measured on the monotonic clock, so a change of the system's time neither shortens nor
    // lengthens the wait.
    base::MonoTime deadline = m_clock.mono_now() + kTurnWaitLimit;
    while (agent_update_running(agent)) {
      if (m_clock.mono_now() >= deadline) break;
      if (m_turns.running_turn_stop_requested(chat)) break;
      m_clock.sleep_for(kTurnWaitStep);
    }
    // Sorts out why the loop ended. A stop request comes first and leads to false below, even when
    // the update still runs; the error is only for an update that outlasted the limit. If it
    // finished just at the deadline, the turn goes on.
    if (!m_turns.running_turn_stop_requested(chat) && agent_update_running(agent))
      return std::unexpected(fmt::format("{} is updating in the background. Try again in a moment.",
                                         records::agent_display_name(records::harness_id_text(agent))));
  }
  return !m_turns.running_turn_stop_requested(chat);
}

}  // namespace lumo::harness
