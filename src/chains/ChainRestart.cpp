// The chain steps the last quit or a crash left "running": settled at start as the end of their
// turn would have settled them, or, for a step whose turn never began, taken back to the hand-over
// that started it.
#include "backend/AnalyticsQueue.h"
#include "base/Log.h"
#include "chains/ChainRunner.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::chains {

namespace {

using Json = nlohmann::ordered_json;

// Whether the chat is there and shows use: a line written into an empty chat would be swept with it.
bool chat_for_line(const platform::DataFolder& data, std::string_view folder,
                   const std::optional<std::string>& sid) {
  if (!sid) return false;
  const std::optional<records::Session> chat = store::load_session(data, folder, *sid);
  return chat && records::chat_record_shows_use(*chat);
}

// Whether the turn of the chain's current step began: its chat is still there, took a request,
// and tells of the step's start. A chat made for the step whose first turn the quit refused never
// shows use (and goes with the empty chats); a chat of an earlier step tells of no start of this one.
bool step_turn_began(const platform::DataFolder& data, const records::Chain& chain) {
  const records::ChainStep& step = chain.steps[chain.current];
  if (!chat_for_line(data, chain.folder, step.sid)) return false;
  for (const Json& entry : store::read_transcript(data, chain.folder, *step.sid))
    if (entry.is_object() && entry.value("kind", "") == "chain" && entry.value("chain", "") == chain.id &&
        entry.value("ev", "") == "step" && entry.value("n", std::uint64_t{0}) == chain.current)
      return true;
  return false;
}

}  // namespace

std::size_t ChainRunner::settle_steps_after_restart(
    const std::function<bool(std::string_view sid)>& running_now) {
  // Whether the chain's current step says it runs with no turn of this run behind it.
  const auto left_running = [&](const records::Chain& c) {
    if (c.status != "running" || c.current >= c.steps.size()) return false;
    const records::ChainStep& step = c.steps[c.current];
    return step.status == "running" && !step_started_here(c.id) && !(step.sid && running_now(*step.sid));
  };
  std::size_t settled = 0;
  for (const records::Chain& seen : m_store.load_chains()) {
    if (!left_running(seen)) continue;
    const bool began = step_turn_began(m_services.data, seen);
    const std::uint64_t now = m_store.now_ms();
    // Decided again under the file's lock: a step this run starts meanwhile is noted there first.
    bool settles = false;
    auto changed = m_store.change_chain(seen.id, [&](records::Chain& c) {
      if (!left_running(c) || c.current != seen.current ||
          c.steps[c.current].sid != seen.steps[seen.current].sid)
        return;
      settles = true;
      records::ChainStep& step = c.steps[c.current];
      if (!began) {
        c.pending.reset();
        if (c.current == 0) {
          c.status = "cancelled";
          step.status = "cancelled";
          return;
        }
        // The step starts again from the hand-over before it, which waits for the user.
        step.sid.reset();
        step.status.clear();
        step.started = 0;
        step.ended = 0;
        --c.current;
        c.steps[c.current].status = "waiting";
        return;
      }
      if (c.pending && c.pending->first != "done") {
        pause_step(c, c.pending->first, c.pending->second, now);
        return;
      }
      step.status = "waiting";
      if (c.pending) step.note = c.pending->second;
      c.pending.reset();
    });
    if (!changed || !settles) continue;
    ++settled;
    const std::size_t n = seen.current + 1;
    m_services.log.line(fmt::format("[lumo] chain {}: step {} was left running by the last quit{}",
                                    changed->id, n, began ? "" : " before its turn began"));
    const records::ChainStep& step = changed->steps[changed->current];
    if (changed->status == "paused") {
      track("chain_pause", Json{{"reason", backend::analytics_value(step.status)}});
      tell_paused(*changed, step.status, step.note.value_or(""));
      continue;
    }
    emit_chains_changed(*changed);
    const bool line = chat_for_line(m_services.data, changed->folder, step.sid);
    if (changed->status == "cancelled") {
      track("chain_cancel", Json{{"at_step", n}});
      if (line)
        record_chain_event(changed->folder, *step.sid, *changed, "cancelled",
                           "Chain cancelled — Lumo was closed before its first step began.", Json::object());
      continue;
    }
    track("chain_pause", Json{{"reason", "waiting"}});
    if (!line) continue;
    const std::string text =
        began ? fmt::format("Step {} is waiting for you — Lumo was closed before it handed over.", n)
              : fmt::format("Lumo was closed before step {} began — hand over again to start it.", n);
    record_chain_event(changed->folder, *step.sid, *changed, "waiting", text, Json{{"agent", step.agent}});
  }
  return settled;
}

}  // namespace lumo::chains
