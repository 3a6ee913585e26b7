// The hand-offs of the steps' agents and what the end of a step's turn does with them.
#include "chains/ChainRunner.h"

#include "backend/AnalyticsQueue.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "records/JsonValue.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::chains {

namespace {

using Json = nlohmann::ordered_json;

// Counted in characters as first_scalars cuts them, not in bytes, and applied after trimming.
constexpr std::size_t kMaxHandoffNote = 20000;
constexpr std::string_view kBadHandoff = "status must be done | blocked | problems, with a note";
constexpr std::string_view kNotRunningStep = "This isn't the chain's running step — nothing changed.";

// Any status other than "problems" reads as "is blocked", so callers pass just the two statuses
// that pause a chain.
std::string_view pause_what(std::string_view status) {
  return status == "problems" ? "found problems" : "is blocked";
}

}  // namespace

// Stores the hand-off as the chain's `pending` and does nothing more: the step's status and
// `current` stay as they are until advance_chain_after_turn acts on it at the end of the turn. A
// further hand-off in the same turn replaces the earlier one.
Result<records::Chain> ChainRunner::record_handoff(std::string_view id, const std::optional<std::string>& sid,
                                                   std::string_view status, std::string_view note) {
  // Trimming first makes a note of nothing but white space empty, and an empty note is refused
  // below.
  const std::string cut(base::first_scalars(base::trim(note), kMaxHandoffNote));
  if ((status != "done" && status != "blocked" && status != "problems") || cut.empty())
    return Error(std::string(kBadHandoff));
  auto chain = m_store.get_chain(id);
  if (!chain) return Error(fmt::format("Lumo has no chain {}", id));
  // Only the chat that runs the current step may hand over, so an earlier step's agent can't move
  // the chain. The range check has to come before the index into `steps`.
  if (chain->status != "running" || !sid || chain->current >= chain->steps.size() ||
      chain->steps[chain->current].sid != *sid)
    return Error(std::string(kNotRunningStep));
  auto changed = m_store.change_chain(id, [&](records::Chain& c) {
    c.pending = std::make_pair(std::string(status), cut);
  });
  if (!changed) return Error("the chain is gone");
  return std::move(*changed);
}

records::JsonValue ChainRunner::handle_handoff_request(const std::optional<std::string>& sid,
                                                       const records::JsonValue& request) {
  const Json& body = request.get();
  const std::string id(base::trim(base::string_or_empty(body, "chain")));
  const std::string status(base::trim(base::string_or_empty(body, "status")));
  const std::string note = base::string_or_empty(body, "note");
  auto chain = record_handoff(id, sid, status, note);
  // A refusal goes back as an "error" text in the answer, and no change is announced for it.
  if (!chain) return records::JsonValue(Json{{"error", chain.error().message()}});
  emit_chains_changed(*chain);
  return records::JsonValue(Json{{"ok", true}, {"text", kHandoffTaken}});
}

bool ChainRunner::is_chain_plan_step(std::string_view sid) {
  auto chain = m_store.find_chain(sid);
  // find_chain matches a chat by its chain's current step, so `current` is a valid index whenever
  // a chain comes back.
  return chain && chain->steps[chain->current].plan;
}

// Hands the approved plan over as the "done" note of the step and gives the chain's id. find_chain
// also finds paused chains, but record_handoff then refuses them, because it wants a running one.
Result<std::string> ChainRunner::check_chain_plan_step(std::string_view sid, std::string_view plan) {
  auto chain = m_store.find_chain(sid);
  if (!chain || !chain->steps[chain->current].plan) return Error("This chat isn't a chain's plan step.");
  records::Chain handed = TRY(record_handoff(chain->id, std::string(sid), "done", plan));
  emit_chains_changed(handed);
  return handed.id;
}

Result<void> ChainRunner::hand_plan_to_chain(std::string_view sid, std::string_view plan) {
  TRY(check_chain_plan_step(sid, plan));
  return {};
}

// Changes the record in memory only, so it belongs inside a change_chain callback. `now` is passed
// in so that the clock is read before the file's lock is taken.
void ChainRunner::pause_step(records::Chain& chain, std::string_view status, std::string_view note,
                             std::uint64_t now) {
  chain.status = "paused";
  if (chain.current < chain.steps.size()) {
    records::ChainStep& step = chain.steps[chain.current];
    step.status = std::string(status);
    step.note = std::string(note);
    step.ended = now;
  }
  // Cleared so that the hand-off just dealt with isn't acted on again at a later turn end.
  chain.pending.reset();
}

// Called after the pause is stored, with the chain as written. The change is announced in every
// case, but the chat event needs a current step that has a chat.
void ChainRunner::tell_paused(const records::Chain& chain, std::string_view status, std::string_view note) {
  emit_chains_changed(chain);
  if (chain.current >= chain.steps.size()) return;
  const records::ChainStep& step = chain.steps[chain.current];
  if (!step.sid) return;
  const std::size_t next = chain.current + 1;
  record_chain_event(
      chain.folder, *step.sid, chain, "paused",
      fmt::format("Step {} {} — the chain pauses for you.", chain.current + 1, pause_what(status)),
      Json{{"status", status},
           {"note", note},
           {"next_step", next < chain.steps.size() ? chain_step_view(chain.steps[next]) : Json()}});
}

void ChainRunner::pause_chain(std::string_view id, std::string_view status, std::string_view note) {
  track("chain_pause", Json{{"reason", backend::analytics_value(status)}});
  const std::uint64_t now = m_store.now_ms();
  auto chain = m_store.change_chain(id, [&](records::Chain& c) { pause_step(c, status, note, now); });
  // Nobody is told of a pause that wasn't stored.
  if (chain) tell_paused(*chain, status, note);
}

// Decides what a finished turn means for the chain. A pending `blocked` or `problems` pauses it,
// even when the turn was stopped. A pending `done` moves it on or finishes it, unless the turn was
// stopped. Everything else, including a `done` from a stopped turn, leaves the step waiting for
// the user.
void ChainRunner::advance_chain_after_turn(std::string_view folder, std::string_view sid, bool stopped) {
  auto found = m_store.find_chain(sid);
  if (!found || found->status != "running") return;
  const records::Chain chain = std::move(*found);
  const std::size_t i = chain.current;
  // `n` serves twice: it is this step's number for people and the next step's index. For i = 0,
  // "Step 1 done" goes with steps[1], which is shown as step 2.
  const std::size_t n = i + 1;
  const records::ChainStep& step = chain.steps[i];
  const std::string label = chain_step_label(step);

  if (chain.pending && chain.pending->first != "done") {
    const auto [status, note] = *chain.pending;
    pause_chain(chain.id, status, note);
    // A stopped turn still pauses the chain; only the message relayed to the user is left out.
    if (!stopped)
      relay(folder, sid,
            fmt::format("The chain is paused: step {} ({}) {}: {}. Tell the user, briefly, and ask whether to continue "
                        "or cancel the chain.",
                        n, label, pause_what(status), clip_text(note, 500)));
    return;
  }

  if (chain.pending && !stopped) {
    const std::string note = chain.pending->second;
    const std::uint64_t now = m_store.now_ms();
    // `current` stays at this step on purpose: start_next_chain_step checks that it still equals
    // `i` before it starts anything. Until then the chain counts as running with its current step
    // done.
    auto handed = m_store.change_chain(chain.id, [&](records::Chain& c) {
      if (i < c.steps.size()) {
        c.steps[i].status = "done";
        c.steps[i].note = note;
        c.steps[i].ended = now;
      }
      c.pending.reset();
    });
    if (!handed) return;
    if (n < handed->steps.size()) {
      const records::ChainStep& next = handed->steps[n];
      const std::string next_label = chain_step_label(next);
      record_chain_event(folder, sid, *handed, "handover", fmt::format("Step {} done — {} takes over.", n, next_label),
                         Json{{"to_step", chain_step_view(next)}, {"note", note}, {"by", "agent"}});
      track("chain_handover", Json{{"to_step", n + 1}, {"by", "agent"}});
      relay(folder, sid,
            fmt::format("Step {} of the chain is done ({} — {}). {} takes over now — {}. Tell the user in one short "
                        "sentence.",
                        n, label, step.part, next_label, next.part));
      // The worker gets its own copies, because `sid` is a view that may be gone by the time the
      // thread runs.
      spawn_worker("lumo-chain-next", [this, chain = *handed, i, sid = std::string(sid), hand = HandOver{label, note}] {
        start_next_chain_step(chain, i, sid, hand);
      });
      return;
    }
    records::Chain done = m_store.change_chain(chain.id, [](records::Chain& c) { c.status = "done"; }).value_or(*handed);
    record_chain_done_event(folder, sid, done);
    track("chain_done", Json{{"steps", done.steps.size()}});
    emit_chains_changed(done);
    relay(folder, sid, fmt::format("The chain is done. {} says: {}. Tell the user, briefly.", label, clip_text(note, 600)));
    return;
  }

  // The chain's own status stays "running", so record_handoff still accepts a later hand-off from
  // this chat.
  auto waiting = m_store.change_chain(chain.id, [i](records::Chain& c) {
    if (i < c.steps.size()) {
      c.steps[i].status = "waiting";
      // A hand-off the agent made before its turn was stopped (by the user, or by a quit) is what
      // the step hands over when the user moves the chain on, as the start's pass keeps it after
      // a crash.
      if (c.pending) c.steps[i].note = c.pending->second;
    }
    c.pending.reset();
  });
  if (!waiting) return;
  track("chain_pause", Json{{"reason", "waiting"}});
  emit_chains_changed(*waiting);
  record_chain_event(folder, sid, *waiting, "waiting",
                     fmt::format("Step {} is waiting for you — it ended its turn without handing over.", n),
                     Json{{"agent", step.agent}});
  if (stopped) return;
  const std::string words = clip_text(last_agent_text(folder, sid).value_or(""), 500);
  relay(folder, sid,
        fmt::format("Step {} of the chain ({}) ended its turn without handing over — it says: {}. Tell the user, "
                    "briefly. If they answer, send it to this chat; if they say it's done, hand it over (chain_control).",
                    n, label, words));
}

// Runs on the worker thread. m_moves is held from the check to the end of the start, so no other
// move that takes it can slip in between.
void ChainRunner::start_next_chain_step(records::Chain chain, std::size_t index, std::string sid, HandOver hand_over) {
  std::lock_guard moving(m_moves);
  // The user may have moved the chain on, or cancelled it, since the step handed over.
  const std::optional<records::Chain> now = m_store.get_chain(chain.id);
  // Goes on only if the chain still stands where the hand-off left it. A next step that already
  // has a chat has been started by someone else, and starting it again would run it twice.
  if (!now || now->status != "running" || now->current != index || index + 1 >= now->steps.size() ||
      now->steps[index + 1].sid)
    return;
  auto started = start_chain_step(*now, index + 1, sid, hand_over);
  if (!started) pause_before_unstarted_step(chain.id, index + 1, started.error());
}

// `next` is the zero-based index of the step that failed to start, but the pause is recorded on
// the current step, the one that handed over.
void ChainRunner::pause_before_unstarted_step(std::string_view id, std::size_t next, const Error& error) {
  m_services.log.line(
      fmt::format("[lumo] chain {}: step {} didn't start: {}", id, next + 1, error.message()));
  const std::string why = fmt::format("Lumo couldn't start step {}: {}", next + 1, error.message());
  track("chain_pause", Json{{"reason", backend::analytics_value("blocked")}});
  const std::uint64_t now = m_store.now_ms();
  auto chain = m_store.change_chain(id, [&](records::Chain& c) {
    // Has to be read before pause_step, which overwrites the note with the reason. If step 1
    // handed over "API built" and step 2 fails to start, step 1 ends up blocked with the note "API
    // built" again. A value here also proves that `current` is in range for the write below.
    const std::optional<std::string> handed =
        c.current < c.steps.size() ? c.steps[c.current].note : std::nullopt;
    pause_step(c, "blocked", why, now);
    // The reason is told in the chat; the next step, once it starts, still gets what this one handed over.
    if (handed) c.steps[c.current].note = handed;
  });
  if (chain) tell_paused(*chain, "blocked", why);
}

}  // namespace lumo::chains
