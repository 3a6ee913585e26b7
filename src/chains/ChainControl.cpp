// The user's actions on a chain, from the front end or the voice: move it on, or cancel it.
#include "chains/ChainRunner.h"

#include "platform/RunningTurn.h"
#include "platform/TurnRegistry.h"
#include "platform/TurnStop.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::chains {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNoNote = "(no note — the user moved the chain on)";

}  // namespace

// apply_chain_action has checked that the current step exists, which the indexing relies on. The
// change to the stored chain comes before the step's turn is stopped, and a stop that fails does
// not alter the result. Step numbers in messages count from 1, so index 0 is reported as step 1.
Result<std::string> ChainRunner::cancel_chain(const records::Chain& chain) {
  const std::size_t i = chain.current;
  const records::ChainStep& step = chain.steps[i];
  const std::string chat = step.sid.value_or("");
  const records::Chain after = m_store.change_chain(chain.id, [i](records::Chain& c) {
                                 c.status = "cancelled";
                                 if (i < c.steps.size()) c.steps[i].status = "cancelled";
                                 c.pending.reset();
                               }).value_or(chain);
  // Stopping the step's turn is best effort: the chain is cancelled in any case.
  if (!chat.empty() && m_services.turns.running_turn(chat))
    (void)m_services.turns.stop_running_turn(chat, platform::StopBy::User, platform::StopSpeed::Normal,
                                             platform::StopCause::ChainCancelled);  // best effort
  record_chain_event(after.folder, chat, after, "cancelled", "Chain cancelled.", Json::object());
  track("chain_cancel", Json{{"at_step", i + 1}});
  emit_chains_changed(after);
  return fmt::format("Cancelled the chain at step {} ({}). What it changed so far stays in the workspace.", i + 1,
                     chain_step_label(step));
}

// Closes the current step with a note, then either starts the step after it or ends the chain. It
// takes a paused chain as well as a step that waits, since the refusal needs both the chain and
// its step to be running.
Result<std::string> ChainRunner::move_chain_on(const records::Chain& chain) {
  const std::size_t i = chain.current;
  const records::ChainStep& step = chain.steps[i];
  const std::string label = chain_step_label(step);
  if (chain.status == "running" && step.status == "running")
    return Error(fmt::format("Step {} ({}) is still working — it moves on by itself when it's done.", i + 1, label));
  const std::string chat = step.sid.value_or("");
  std::string note;
  // The note comes from the first source that has one: the step's own, the last thing the agent
  // said in its chat, or the fixed text. A step without a chat skips the second.
  if (step.note)
    note = *step.note;
  else if (auto said = chat.empty() ? std::nullopt : last_agent_text(chain.folder, chat))
    note = *said;
  else
    note = std::string(kNoNote);

  const std::uint64_t now = m_store.now_ms();
  auto moved = m_store.change_chain(chain.id, [&](records::Chain& c) {
    c.status = "running";
    if (i < c.steps.size()) {
      c.steps[i].status = "done";
      c.steps[i].note = note;
      c.steps[i].ended = now;
    }
    c.pending.reset();
  });
  // Unlike a cancel, which goes on with the record it was given, a move stops here before an event
  // is written or a step started.
  if (!moved) return Error("the chain is gone");

  // With three steps, index 1 gives 2 < 3 and step 3 starts; index 2 gives 3 < 3, which is false,
  // and the chain ends.
  if (i + 1 < moved->steps.size()) {
    const records::ChainStep& next = moved->steps[i + 1];
    const std::string next_label = chain_step_label(next);
    track("chain_handover", Json{{"to_step", i + 2}, {"by", "you"}});
    record_chain_event(moved->folder, chat, *moved, "handover", fmt::format("Moved on by you — {} takes over.", next_label),
                       Json{{"to_step", chain_step_view(next)}, {"note", note}, {"by", "you"}});
    auto where = start_chain_step(
        *moved, i + 1, chat.empty() ? std::nullopt : std::optional<std::string>(chat), HandOver{label, note});
    if (!where) {
      // Left as it is, the chain would run with no step working and only "cancel" left to do.
      pause_before_unstarted_step(chain.id, i + 1, where.error());
      return where.error();
    }
    return fmt::format("Moved on: step {} — {} — {} — in {}.", i + 2, next_label, next.part, *where);
  }
  const records::Chain done = m_store.change_chain(chain.id, [](records::Chain& c) { c.status = "done"; }).value_or(*moved);
  track("chain_done", Json{{"steps", done.steps.size()}, {"by", "you"}});
  record_chain_done_event(done.folder, chat, done);
  emit_chains_changed(done);
  return std::string("That was the last step — the chain is done.");
}

Result<std::string> ChainRunner::apply_chain_action(std::string_view id, std::string_view action) {
  // Held for the whole action, so that a second request waits and then reads the chain as the
  // first one left it instead of moving the same step twice.
  std::lock_guard moving(m_moves);
  auto chain = m_store.get_chain(id);
  if (!chain) return Error("That chain isn't here any more.");
  if (chain->status != "running" && chain->status != "paused")
    return Error(fmt::format("That chain has {} already.", chain->status == "done" ? "finished" : "been cancelled"));
  if (chain->current >= chain->steps.size()) return Error("That chain has no current step.");
  if (action == "cancel") return cancel_chain(*chain);
  if (action == "continue" || action == "hand_over") return move_chain_on(*chain);
  return Error("action must be continue | hand_over | cancel");
}

// A chat belonging to any step of a running or paused chain in the folder picks that chain, not
// only the chat of the current step. A chat that matches none falls through to the last rule: a
// sole candidate is taken, while with two or more the choice is left open.
std::optional<records::Chain> pick_chain_for_voice(const std::vector<records::Chain>& chains, std::string_view folder,
                                                   const std::optional<std::string>& sid) {
  std::vector<const records::Chain*> candidates;
  for (const records::Chain& chain : chains)
    if (chain.folder == folder && (chain.status == "running" || chain.status == "paused")) candidates.push_back(&chain);
  if (sid) {
    for (const records::Chain* chain : candidates)
      for (const records::ChainStep& step : chain->steps)
        if (step.sid == *sid) return *chain;
  }
  if (candidates.size() == 1) return *candidates.front();
  return std::nullopt;
}

}  // namespace lumo::chains
