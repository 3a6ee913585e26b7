#include "chains/LoopScheduler.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Thread.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/ProjectDir.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/EventSink.h"
#include "store/Transcript.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace lumo::chains {

namespace {

using LoopJson = nlohmann::ordered_json;

std::string run_of_text(const records::Loop& loop) {
  return loop.times ? fmt::format(" of {}", *loop.times) : std::string();
}

LoopJson loop_run_entry(const records::Loop& loop, std::uint32_t n) {
  LoopJson entry = LoopJson::object();
  entry["kind"] = "loop_run";
  entry["text"] = loop.prompt;
  entry["n"] = n;
  entry["total"] = loop.times ? LoopJson(*loop.times) : LoopJson(nullptr);
  entry["label"] = fmt::format("Run {}{}", n, run_of_text(loop));
  return entry;
}

// The list's change, for a loop whose chat is gone or archived: its chat is told nothing.
void announce_loop_gone(const LoopServices& services, const records::Loop& loop) {
  if (services.events)
    services.events->broadcast("lumo://loops", LoopJson{{"folder", loop.folder}, {"sid", loop.sid}}.dump());
}

}  // namespace

std::vector<LoopToHandle> select_loops_to_handle(const std::vector<records::Loop>& loops, std::uint64_t now,
                                                 const std::function<bool(std::string_view sid)>& busy) {
  std::vector<LoopToHandle> selected;
  for (const records::Loop& loop : loops) {
    if (loop.ends <= now)
      selected.push_back({loop, LoopDue::Expired});
    else if (loop.next_at <= now && !busy(loop.sid))
      selected.push_back({loop, LoopDue::Due});
  }
  return selected;
}

std::string loop_run_text(const records::Loop& loop, std::uint32_t n) {
  return fmt::format(
      "(Lumo loop — run {}{}, every {}. Stop it with your Lumo loop tool when it's no longer needed.)\n\n{}", n,
      run_of_text(loop), format_loop_interval(loop.every_ms), loop.prompt);
}

void LoopScheduler::start() {
  m_passes.start("lumo-loops", kLoopTick, [this] { run_due_loops(); });
}

void LoopScheduler::stop() {
  m_passes.stop();
  m_workers.join_all();
}

bool LoopScheduler::loop_chat_busy(std::string_view sid) {
  return m_turns.turn_running(sid) || m_turns.setup_busy(sid);
}

void LoopScheduler::run_due_loops() {
  // Once the quit is decided no run starts: the runner would refuse its turn, and the run would
  // count (the last one ending the loop) without having run. The next start finds the loops as
  // they were.
  if (base::quitting()) return;
  std::vector<records::Loop> loops = load_loops(m_services);
  if (loops.empty()) return;
  // While loops are off nothing runs and nothing ends; the records wait for loops to be on again.
  if (!loops_on(m_services.data)) return;
  const std::uint64_t now = m_services.clock.now_unix_ms();
  keep_loops_in_range(loops, now);
  for (const LoopToHandle& handled :
       select_loops_to_handle(loops, now, [this](std::string_view sid) { return loop_chat_busy(sid); })) {
    if (handled.how == LoopDue::Expired)
      handle_expired(handled.loop);
    else
      handle_due(handled.loop, now);
  }
}

void LoopScheduler::keep_loops_in_range(std::vector<records::Loop>& loops, std::uint64_t now) {
  std::vector<std::pair<std::size_t, records::Loop>> kept;
  for (std::size_t i = 0; i < loops.size(); ++i)
    if (std::optional<records::Loop> in_range = loop_in_range(loops[i], now))
      kept.emplace_back(i, std::move(*in_range));
  if (kept.empty()) return;
  // Stored as kept, all in one write (a clock set back puts every loop out of range at once), so
  // the next pass reads them so and their ends stay put.
  std::vector<LoopAdvance> advances;
  advances.reserve(kept.size());
  for (const auto& [at, in_range] : kept)
    advances.push_back(LoopAdvance{loops[at], in_range});
  const std::vector<bool> stored = advance_chat_loops(m_services, advances);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    records::Loop& loop = loops[kept[k].first];
    const records::Loop& in_range = kept[k].second;
    if (stored[k])
      m_services.log.line(
          fmt::format("[lumo] loop in {}: its record was out of range (every {} ms, next at {}, ends at {}): "
                      "kept to every {} ms, next at {}, ending at {}",
                      loop.sid, loop.every_ms, loop.next_at, loop.ends, in_range.every_ms, in_range.next_at,
                      in_range.ends));
    loop = in_range;
  }
}

void LoopScheduler::handle_expired(const records::Loop& loop) {
  // A loop stopped or replaced since the read is left as it now is.
  if (!remove_chat_loop(m_services, loop.sid, loop)) return;
  track_loop_action(m_services, "loop_stop", LoopJson{{"by", "expired"}, {"runs", loop.runs}});
  // A chat deleted meanwhile gets no closing line: writing it would bring the chat's folder back
  // without its record.
  if (!store::load_session(m_services.data, loop.folder, loop.sid)) {
    announce_loop_gone(m_services, loop);
    return;
  }
  m_workers.start("lumo-loop-end", [this, loop] { loop_expiry_thread(loop); }, m_services.log);
}

void LoopScheduler::handle_due(const records::Loop& loop, std::uint64_t now) {
  // A project folder that is away (moved, on a disk not mounted) says nothing of its chats: the
  // loop waits for it, as for a busy chat, rather than go as if its chat had been deleted.
  const std::optional<platform::ProjectDir> project = m_services.data.resolve_project(loop.folder);
  if (!project) return;
  auto chat = store::load_session(*project, loop.sid);
  // A chat whose workspace was archived would run its turn in the project's own folder, where the
  // loop was never meant to work.
  if (!chat || chat->archived || store::in_archived_workspace(*project, *chat)) {
    if (!remove_chat_loop(m_services, loop.sid, loop)) return;
    announce_loop_gone(m_services, loop);
    return;
  }
  const std::uint32_t n = loop.runs + 1;
  const bool last = loop.times && n >= *loop.times;
  if (last) {
    if (!remove_chat_loop(m_services, loop.sid, loop)) return;
  } else {
    records::Loop updated = loop;
    updated.runs = n;
    // Timed from this pass: runs missed while Lumo was closed or the chat busy are not made up.
    updated.next_at = now + loop.every_ms;
    if (!advance_chat_loop(m_services, loop, updated)) return;
  }
  track_loop_action(m_services, "loop_run", LoopJson{{"n", n}});
  notify_loop_change(m_services, loop.folder, loop.sid);
  m_workers.start("lumo-loop-run", [this, loop, n, last] { loop_run_thread(loop, n, last); }, m_services.log);
}

void LoopScheduler::loop_run_thread(records::Loop loop, std::uint32_t n, bool last) {
  const LoopJson entry = loop_run_entry(loop, n);
  ChatTurnHooks hooks;
  hooks.on_started = [this, &loop, &entry](std::string_view sid) {
    // The run goes on either way; the entry only shows it.
    (void)store::append_transcript_entry(m_services.data, loop.folder, sid, entry);
    notify_loop_change(m_services, loop.folder, sid);
  };
  if (last)
    hooks.on_finished = [this, &loop, n](std::string_view sid) {
      append_loop_end(m_services, loop.folder, sid,
                      fmt::format("Loop finished — it ran {} {}.", n, n == 1 ? "time" : "times"));
    };
  auto ran = m_turns.run_turn(loop.folder, loop.sid, loop_run_text(loop, n), "loop", std::move(hooks));
  if (!ran) {
    m_services.log.line(fmt::format("[lumo] loop run in {}: {}", loop.sid, ran.error().message()));
    track_loop_action(m_services, "loop_run_failed", LoopJson{{"n", n}});
  }
  if (last) notify_loop_change(m_services, loop.folder, loop.sid);
}

void LoopScheduler::loop_expiry_thread(records::Loop loop) {
  m_turns.run_as_chat_turn(loop.folder, loop.sid, [this, &loop](std::string_view sid) {
    append_loop_end(m_services, loop.folder, sid,
                    fmt::format("Loop ended — 7 days are up ({}).", loop_runs_text(loop.runs)));
  });
  notify_loop_change(m_services, loop.folder, loop.sid);
}

}  // namespace lumo::chains
