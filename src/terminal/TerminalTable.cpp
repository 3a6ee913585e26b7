/*
 * Opens each shell on a pseudo-terminal and keeps it as an entry in one map, guarded by one mutex
 * that callers and the terminals' threads share. An entry is added before its output, input and
 * exit threads start. Whoever takes it out under the mutex owns it and ends its processes once the
 * mutex is free, so slow endings hold up no other terminal and none is ended twice. Waiters share
 * the condition variable `removed`, which is notified on removals and also on acknowledgements,
 * holds and the end of output, so they look their id up again after every wake.
 */
#include "terminal/TerminalTable.h"

#include "base/Ids.h"
#include "base/Thread.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/EnvVars.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessTree.h"
#include "store/EventSink.h"
#include "terminal/ShellChoice.h"
#include "terminal/TerminalOutput.h"
#include "terminal/TerminalRecords.h"
#include "terminal/TerminalStartScripts.h"
#include "terminal/detail/TerminalState.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace lumo::terminal {

namespace {

// Also the answer for an id that was never given out: the table remembers nothing of removed
// terminals.
constexpr std::string_view kClosed = "that terminal has closed";

// With the error code, a path that can't be looked up counts as absent instead of throwing. A
// plain file counts as absent too.
bool terminal_folder_exists(std::string_view dir) {
  std::error_code ec;
  return !dir.empty() && std::filesystem::is_directory(std::filesystem::path(dir), ec);
}

// The shell's job: its session's group and what it already started, ended when dropped.
std::unique_ptr<platform::JobObject> shell_job(const platform::PtyChild& child) {
  auto row = platform::read_process_entry(child.pid());
  // A shell that doesn't lead its own group gets no job: ending that group would reach processes
  // the terminal never started.
  if (!row || row->group != child.pid()) return nullptr;
  auto job = std::make_unique<platform::JobObject>(
      platform::GroupLeader{child.pid(), child.handle().start_time(), row->session});
  // Set before the shell is taken in, so there is no moment when it is in the job and dropping the
  // job would leave it running.
  job->set_kill_on_close(true);
  if (!platform::adopt_pid_into_job(child.pid(), *job)) {
    job->set_kill_on_close(false);  // the shell has ended: nothing of it to hold
    return nullptr;
  }
  return job;
}

// The job is lent as a plain pointer, good only while the terminal stays in the table, so callers
// make and use the result under the mutex. Without a child the pid is 0, for which
// terminal_running_command answers none.
TrackedShell tracked_shell(const detail::Terminal& terminal) {
  return TrackedShell{terminal.child ? terminal.child->pid() : 0, terminal.shell_kind, terminal.job.get()};
}

}  // namespace

// A request outside the range is moved to its nearest end, not refused: 5 columns by 900 rows
// becomes 10 by 500, and 0 by 0 becomes 10 by 2.
platform::TerminalSize clamp_terminal_size(std::uint16_t cols, std::uint16_t rows) {
  return {std::clamp<std::uint16_t>(cols, 10, 1000), std::clamp<std::uint16_t>(rows, 2, 500)};
}

// ---- the state the threads share ----

namespace detail {

Result<void> TerminalState::term_write(std::string_view id, std::string_view data) {
  std::lock_guard guard(mutex);
  auto it = terminals.find(std::string(id));
  if (it == terminals.end()) return Error(std::string(kClosed));
  // Only queued here: the terminal's input thread writes it, however long the program takes.
  TRY(it->second.input.get()->push(data));
  // Reached only when the queue took the bytes, so refused typing never counts as an Enter. The
  // time noted is that of queueing, which can be earlier than the shell's reading.
  note_input(it->second.marks, data, file_time_of(parts.clock.wall_now()));
  return {};
}

bool TerminalState::terminal_exists(std::string_view id) const {
  std::lock_guard guard(mutex);
  return terminals.contains(std::string(id));
}

// Lets wait_output_end return before its limit. A terminal already removed needs no flag, since
// the waiter takes a missing entry as ended too.
void TerminalState::end_output(std::string_view id) {
  std::lock_guard guard(mutex);
  auto it = terminals.find(std::string(id));
  if (it == terminals.end()) return;
  it->second.output_ended = true;
  removed.notify_all();
}

// The limit runs only while the output isn't held. With a limit of 500 ms, a hold from 200 ms to
// 3200 ms moves the deadline from 500 ms to 3700 ms.
void TerminalState::wait_output_end(std::string_view id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  base::MonoTime until = parts.clock.mono_now() + limit;
  const std::string key(id);
  for (;;) {
    // Looked up anew each round: waiting releases the mutex, and the entry may be erased
    // meanwhile.
    auto it = terminals.find(key);
    if (it == terminals.end() || it->second.output_ended) return;
    // While a page takes the rest at its pace, the limit counts from when it has caught up.
    if (it->second.held) {
      // This wait needs no time limit, because both the end of a hold and the removal of the
      // terminal notify.
      removed.wait(lock);
      until = parts.clock.mono_now() + limit;
      continue;
    }
    if (parts.clock.mono_now() >= until) return;
    parts.clock.wait_until(removed, lock, until);
  }
}

Result<void> TerminalState::term_ack(std::string_view id, std::uint64_t page, std::size_t bytes) {
  std::lock_guard guard(mutex);
  auto it = terminals.find(std::string(id));
  if (it == terminals.end()) return Error(std::string(kClosed));
  // A late call from a page that left must not reach the map access below, which would create an
  // entry that nobody acknowledges any more and so hold the output up for good.
  if (std::ranges::find(gone_pages, page) != gone_pages.end()) return {};
  // A page's first acknowledgement makes it follow; what it wrote of the output sent before is
  // not counted against it.
  std::size_t& unacked = it->second.unacked[page];
  // The smaller of the two is taken off so that the unsigned count can't wrap: a page new to the
  // map stands at 0, and its first 4000 acknowledged bytes leave it at 0.
  unacked -= std::min(unacked, bytes);
  // Wakes wait_for_pages, which may have been waiting for just this page.
  removed.notify_all();
  return {};
}

void TerminalState::page_gone(std::uint64_t page) {
  // Enough for the calls a page had under way as it left, which come moments later at most.
  constexpr std::size_t kGonePagesKept = 64;
  std::lock_guard guard(mutex);
  // Noted under the same lock as the erasing below: an acknowledgement that came earlier has its
  // entry erased, and one that comes later finds the page in this list.
  gone_pages.push_back(page);
  if (gone_pages.size() > kGonePagesKept) gone_pages.pop_front();
  for (auto& [id, terminal] : terminals)
    terminal.unacked.erase(page);
  removed.notify_all();
}

// Only pages that have an entry are counted, so one that has never acknowledged anything can't
// hold the program up.
void TerminalState::note_sent(std::string_view id, std::size_t bytes) {
  std::lock_guard guard(mutex);
  auto it = terminals.find(std::string(id));
  if (it == terminals.end()) return;
  for (auto& [page, unacked] : it->second.unacked)
    unacked += bytes;
}

// Blocks the calling thread while a page that follows is over the limit; a page exactly at
// kTerminalUnackedBytes doesn't block. `held` tells wait_output_end about the pause, so it is set
// and cleared here together with a notification.
void TerminalState::wait_for_pages(std::string_view id) {
  std::unique_lock lock(mutex);
  const std::string key(id);
  auto lagging = [&](Terminal& terminal) {
    return std::ranges::any_of(terminal.unacked,
                               [](const auto& page) { return page.second > kTerminalUnackedBytes; });
  };
  for (;;) {
    auto it = terminals.find(key);
    if (it == terminals.end()) return;
    if (!lagging(it->second)) {
      // Notified only when a hold really ends, so that wait_output_end starts its limit afresh.
      // The usual call, with no page behind, wakes nobody.
      if (std::exchange(it->second.held, false)) removed.notify_all();
      return;
    }
    if (!it->second.held) {
      it->second.held = true;
      removed.notify_all();
    }
    removed.wait(lock);
  }
}

// An unknown id gives false: for a removed terminal there is nothing left to look up.
bool TerminalState::console_host_pending(std::string_view id) const {
  std::lock_guard guard(mutex);
  auto it = terminals.find(std::string(id));
  return it != terminals.end() && !it->second.marks.console_known;
}

void TerminalState::apply_terminal_marks(std::string_view id, std::span<const std::string> payloads, FileTime now) {
  std::lock_guard guard(mutex);
  auto it = terminals.find(std::string(id));
  if (it == terminals.end()) return;
  Terminal& terminal = it->second;
  apply_payloads(terminal.marks, payloads, now);
  // Asked while the shell is alive, as console_host_of gives none for an ended process. The answer
  // is kept for finish_terminal, which needs it when the shell is gone; a failed lookup leaves the
  // earlier one in place.
  if (auto console = console_host_of(terminal.child ? terminal.child->pid() : 0)) {
    terminal.marks.console_known = true;
    terminal.marks.console_host_pid = *console;
  }
}

// The event names only the chat and carries no list of its terminals. It is sent with the mutex
// free.
void TerminalState::send_terms(std::string_view sid) {
  parts.events.broadcast("lumo://terms", nlohmann::ordered_json{{"sid", sid}}.dump());
}

void TerminalState::finish_terminal(std::string_view id) {
  std::optional<Terminal> terminal;
  {
    std::lock_guard guard(mutex);
    auto it = terminals.find(std::string(id));
    if (it == terminals.end()) return;
    terminal = std::move(it->second);
    terminals.erase(it);
    removed.notify_all();
  }
  // Stays empty when the shell can't be collected, and the event then carries null as its code,
  // which tells this apart from an exit with 0.
  std::optional<int> code;
  if (terminal->child) {
    if (auto waited = terminal->child->wait()) code = *waited;
  }
  if (terminal->job)
    platform::end_console_job(std::move(terminal->job), terminal->marks.console_known,
                              terminal->marks.console_host_pid, parts.clock, platform::EndedJobs::process());
  // Removed only after the processes are ended: if Lumo crashes before this point, its next start
  // still finds the record.
  remove_terminal_record(parts.data, id);
  nlohmann::ordered_json payload{{"id", id}, {"code", code ? nlohmann::ordered_json(*code) : nullptr}};
  parts.events.broadcast("lumo://term-exit", payload.dump());
  // Dropping the entry closes the terminal; a reader still on it reads the end of its stream.
}

// Takes the terminal by value: the caller has already moved it out of the table, so no other
// thread can reach it through its id and no lock is needed here.
void TerminalState::end_terminal_process(Terminal terminal) {
  const platform::Pid pid = terminal.child ? terminal.child->pid() : 0;
  bool console_known = terminal.marks.console_known;
  platform::Pid console = terminal.marks.console_host_pid;
  // A shell that still runs is asked again, as its answer is newer than the one in the marks. For
  // an ended one the marks' answer has to do.
  if (terminal.child && terminal.child->handle().running()) {
    if (auto now = console_host_of(pid)) {
      console_known = true;
      console = *now;
    }
  }
  if (terminal.job) {
    platform::end_console_job(std::move(terminal.job), console_known, console, parts.clock,
                              platform::EndedJobs::process());
  } else if (terminal.child) {
    // Without a job the processes are found through their parents. They are gathered before
    // anything is ended, because children whose parent has gone get another one and can't be
    // traced to the shell.
    std::vector<platform::ProcessHandle> tree =
        platform::process_descendants(pid, terminal.child->handle().start_time());
    if (auto own = terminal.child->handle().duplicate()) tree.push_back(std::move(*own));
    platform::terminate_and_wait(tree, parts.clock);
  }
  if (terminal.child) {
    // Done on both ways, so it also reaches a shell whose handle couldn't be duplicated for the
    // list above.
    terminal.child->kill();
    // Collecting the shell is left to a thread of its own, so closing never waits for it; the
    // table's end joins it.
    std::shared_ptr<platform::PtyChild> child = std::move(terminal.child);
    // Its exit status tells nothing: the terminal is gone already.
    start_thread("lumo-term-reap", [child] { (void)child->wait(); });
  }
  remove_terminal_record(parts.data, terminal.id);
  // The rest goes with `terminal`: the input, whose thread ends, then the master, which wakes the
  // output thread and a write still waiting for the program.
}

// Throws when no thread can be had, unlike the Result functions here. A started thread belongs to
// `workers`, which the table's destructor joins.
void TerminalState::start_thread(std::string name, std::function<void()> body) {
  if (!workers.start(std::move(name), std::move(body), parts.log))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
}

}  // namespace detail

// ---- the table ----

TerminalTable::TerminalTable(TerminalTableParts parts)
    : m_state(std::make_shared<detail::TerminalState>(std::move(parts))) {
  // What the terminals of a Lumo that crashed left running ends with this start.
  end_terminals_left_behind(m_state->parts.data, m_state->parts.clock, m_state->parts.log);
}

TerminalTable::~TerminalTable() {
  close_all_terminals();
  // The threads end once their terminals are gone (the masters closed, the shells killed); they
  // must not outlive the event sink, so they are joined.
  m_state->workers.join_all();
}

// Every Error is returned before the entry is added, so a refused open leaves nothing in the
// table. Once the shell runs, a failure must also end it here, as no other code knows of it yet.
Result<records::TermInfo> TerminalTable::open_terminal(std::string_view sid, std::uint32_t n, std::string_view dir,
                                              const platform::EnvPairs& env, std::uint16_t cols,
                                              std::uint16_t rows) {
  const TerminalTableParts& parts = m_state->parts;
  const platform::ProgramContext programs = parts.programs.program_context();
  const Shell shell = configured_terminal_shell({parts.data, programs});
  if (!terminal_folder_exists(dir)) return Error(fmt::format("the workspace folder isn't there: {}", dir));
  // Pseudo-consoles came with build 17763, which is version 1809. Where no build number is given,
  // the check is passed over.
  if (auto build = platform::system_build_number(); build && *build <= 17762)
    return Error("Lumo's terminals need Windows 10 version 1809 or later: update Windows to use them");

  platform::PseudoTerminal master = TRY(platform::PseudoTerminal::open(clamp_terminal_size(cols, rows)));
  const TerminalCommand start = terminal_start_script(
      shell, {.folder = start_script_folder(parts.data.root()), .prompt = programs.env.get("PROMPT"),
              .style = programs.style()});
  platform::ProcCommand command(start.program);
  command.args(start.args).set_cwd(std::filesystem::path(dir));
  command.env("TERM", "xterm-256color").env("COLORTERM", "truecolor").env("TERM_PROGRAM", "Lumo");
  command.envs(start.env).envs(env);
  std::shared_ptr<platform::PtyChild> child = TRY(master.start(command));

  std::unique_ptr<platform::JobObject> job = shell_job(*child);
  if (!job)
    parts.log.line(fmt::format("[lumo] terminal for {}: its shell isn't in a job of Lumo's — it ends on close, "
                               "not if Lumo crashes",
                               sid));
  auto reader = master.reader();
  auto writer = master.writer();
  if (!reader || !writer) {
    // The job goes first, with what the shell may have started by now; the kill and the wait then
    // end and collect the shell itself, also when there is no job.
    if (job) platform::EndedJobs::process().drop_job_object(*job, parts.clock);
    child->kill();
    (void)child->wait();  // collecting only
    // When both failed, the reader's error is the one told.
    return Error(reader ? writer.error() : reader.error());
  }

  std::string id = base::new_uuid_v4();
  auto input = std::make_shared<detail::TerminalInput>();
  // Shared because the thread's body is kept in a std::function, which must be copyable: a lambda
  // that captured a unique pointer would not compile.
  std::shared_ptr<platform::PtyWriter> input_writer(std::move(*writer));
  // The shell leads a session of its own: after a crash of Lumo, the next start ends what is left of
  // it through this record.
  if (auto lumo_start = platform::process_start_time(platform::current_pid()))
    write_terminal_record(parts.data, id,
                          {child->pid(), child->handle().start_time(), platform::current_pid(), *lumo_start});
  detail::Terminal entry;
  entry.id = id;
  entry.job = std::move(job);
  entry.sid = std::string(sid);
  entry.dir = std::string(dir);
  entry.input = detail::TerminalInputHold(input);
  entry.master = std::make_unique<platform::PseudoTerminal>(std::move(master));
  entry.child = child;
  entry.shell_kind = shell.kind;
  {
    std::lock_guard guard(m_state->mutex);
    // Two opens at once (a double click) ask for the same number: the later one takes the next.
    std::uint32_t highest = 0;
    bool taken = false;
    for (const auto& [other_id, other] : m_state->terminals) {
      if (other.sid != sid) continue;
      highest = std::max(highest, other.n);
      taken = taken || other.n == n;
    }
    // With terminals 1, 2 and 4 open, asking for 2 gives 5, while asking for 3 gives 3. Choosing
    // and adding happen under one lock, so two opens can't settle on the same number.
    entry.n = taken ? highest + 1 : n;
    n = entry.n;
    // Added before the threads start, since the state's functions take a missing id for a closed
    // terminal.
    m_state->terminals.emplace(id, std::move(entry));
  }
  // The threads hold the state and their own shares of reader, writer and child, not references
  // into the entry, which may be erased while they run.
  m_state->start_thread("lumo-term-out",
                        [state = m_state, id, reader = std::shared_ptr(std::move(*reader)), input]() mutable {
                          detail::terminal_output_pump(state, id, std::move(reader), std::move(input));
                        });
  // This thread has neither the id nor the state; it ends when the entry's hold on the input goes.
  m_state->start_thread("lumo-term-in", [input, pty = std::move(input_writer)] {
    detail::terminal_input_pump(input, pty);
  });
  m_state->start_thread("lumo-term-wait", [state = m_state, id, child] { detail::terminal_exit_wait(state, id, child); });
  // The lambdas above took copies of `id`, so it can be moved out here.
  return records::TermInfo{std::move(id), n, std::nullopt, false};
}

Result<void> TerminalTable::term_write(std::string_view id, std::string_view data) {
  return m_state->term_write(id, data);
}

Result<void> TerminalTable::term_ack(std::string_view id, std::uint64_t page, std::size_t bytes) {
  return m_state->term_ack(id, page, bytes);
}

void TerminalTable::page_gone(std::uint64_t page) {
  m_state->page_gone(page);
}

Result<void> TerminalTable::term_resize(std::string_view id, std::uint16_t cols, std::uint16_t rows) {
  // Held through the resize, so that a close at the same moment can't destroy the master under it.
  std::lock_guard guard(m_state->mutex);
  auto it = m_state->terminals.find(std::string(id));
  if (it == m_state->terminals.end()) return Error(std::string(kClosed));
  return it->second.master->resize(clamp_terminal_size(cols, rows));
}

void TerminalTable::term_close(std::string_view id) {
  std::optional<detail::Terminal> removed;
  {
    std::lock_guard guard(m_state->mutex);
    auto it = m_state->terminals.find(std::string(id));
    if (it == m_state->terminals.end()) return;
    removed = std::move(it->second);
    m_state->terminals.erase(it);
    m_state->removed.notify_all();
  }
  // Copied first, because the terminal is moved away before the event is sent.
  const std::string sid = removed->sid;
  m_state->end_terminal_process(std::move(*removed));
  m_state->send_terms(sid);
}

// The running commands are looked up under the mutex, as each lookup borrows the terminal's job.
// The map has no order of its own, so the copy is sorted once the lock is free.
std::vector<records::TermInfo> TerminalTable::list_chat_terminals(std::string_view sid) const {
  std::vector<records::TermInfo> list;
  {
    std::lock_guard guard(m_state->mutex);
    for (const auto& [id, terminal] : m_state->terminals)
      if (terminal.sid == sid)
        list.push_back({id, terminal.n, terminal_running_command(tracked_shell(terminal), terminal.marks), false});
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const records::TermInfo& a, const records::TermInfo& b) { return a.n < b.n; });
  return list;
}

std::vector<std::string> TerminalTable::chat_terminal_commands(std::string_view sid) const {
  std::vector<std::string> commands;
  for (records::TermInfo& info : list_chat_terminals(sid))
    if (info.busy) commands.push_back(std::move(*info.busy));
  return commands;
}

// A chat comes up once for each of its busy terminals, in no particular order.
std::vector<std::pair<std::string, std::string>> TerminalTable::terminals_running_commands() const {
  std::vector<std::pair<std::string, std::string>> busy;
  std::lock_guard guard(m_state->mutex);
  for (const auto& [id, terminal] : m_state->terminals)
    if (auto command = terminal_running_command(tracked_shell(terminal), terminal.marks))
      busy.emplace_back(terminal.sid, std::move(*command));
  return busy;
}

// Gaps aren't filled: with 1 and 3 open the answer is 4. Nothing is reserved, so two callers can
// get the same number, which open_terminal then settles.
std::uint32_t TerminalTable::next_terminal_number(std::string_view sid) const {
  std::uint32_t highest = 0;
  {
    std::lock_guard guard(m_state->mutex);
    for (const auto& [id, terminal] : m_state->terminals)
      if (terminal.sid == sid) highest = std::max(highest, terminal.n);
  }
  return highest + 1;
}

records::JsonValue TerminalTable::shell_choices() const {
  const platform::ProgramContext programs = m_state->parts.programs.program_context();
  return terminal_shells({m_state->parts.data, programs});
}

void TerminalTable::close_chat_terminals(std::string_view sid) {
  std::vector<detail::Terminal> removed;
  {
    std::lock_guard guard(m_state->mutex);
    for (auto it = m_state->terminals.begin(); it != m_state->terminals.end();) {
      if (it->second.sid == sid) {
        removed.push_back(std::move(it->second));
        // Erasing gives the next position; stepping on from the erased one would be invalid.
        it = m_state->terminals.erase(it);
      } else {
        ++it;
      }
    }
    m_state->removed.notify_all();
  }
  for (detail::Terminal& terminal : removed)
    m_state->end_terminal_process(std::move(terminal));
  // The moved-from elements are still in the vector, so it tells whether anything was closed.
  if (!removed.empty()) m_state->send_terms(sid);
}

void TerminalTable::close_folder_terminals(std::string_view dir) {
  std::vector<detail::Terminal> removed;
  {
    std::lock_guard guard(m_state->mutex);
    for (auto it = m_state->terminals.begin(); it != m_state->terminals.end();) {
      // Compared as text: "/w/a" matches neither "/w/a/" nor "/w/a/sub".
      if (it->second.dir == dir) {
        removed.push_back(std::move(it->second));
        it = m_state->terminals.erase(it);
      } else {
        ++it;
      }
    }
    m_state->removed.notify_all();
  }
  for (detail::Terminal& terminal : removed) {
    const std::string sid = terminal.sid;
    m_state->end_terminal_process(std::move(terminal));
    m_state->send_terms(sid);
  }
}

void TerminalTable::close_all_terminals() {
  std::unordered_map<std::string, detail::Terminal> all;
  {
    std::lock_guard guard(m_state->mutex);
    // The swap empties the table in one step, so exit threads that wake as their shells are ended
    // find no entry and send no event.
    all.swap(m_state->terminals);
    m_state->removed.notify_all();
  }
  for (auto& [id, terminal] : all)
    m_state->end_terminal_process(std::move(terminal));
}

}  // namespace lumo::terminal
