#include "commands/ChainCommands.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "commands/ChatCommands.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "commands/LoopCommands.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"
#include "platform/TurnRegistry.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "workspace/WorkspaceAnalytics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace lumo::commands {

namespace {

using ChainJson = nlohmann::ordered_json;

constexpr std::string_view kNoNote = "(no note — the user moved the chain on)";

std::uint64_t chain_now_ms(CommandContext& context) { return context.clock.now_unix_ms(); }

// "Codex", or "Claude Code (Opus 4.1)" for a step with a model label.
std::string step_label(const records::ChainStep& step) {
  std::string label(agent_label(step.agent));
  if (step.label) label += " (" + *step.label + ")";
  return label;
}

ChainJson step_view(const records::ChainStep& step) {
  return ChainJson{{"agent", step.agent},
                   {"label", step.label ? ChainJson(*step.label) : ChainJson(nullptr)},
                   {"part", step.part},
                   {"plan", step.plan}};
}

// One locked read-change-write of "chains.json": prunes the list, changes the chain with the id
// and writes the list back. None, with nothing written, when the chain is not there or the file
// can't be read as chains (it is then left for the owner of the file to set aside).
std::optional<records::Chain> change_chain(CommandContext& context, std::string_view id,
                                           const std::function<void(records::Chain&)>& change) {
  auto root = context.data.root();
  if (!root) return std::nullopt;
  const std::uint64_t now = chain_now_ms(context);
  std::optional<records::Chain> changed;
  auto written = platform::update_json_file(
      *root / "chains.json", platform::JsonShape::Array,
      [&](nlohmann::ordered_json& value) -> Result<void> {
        auto chains = records::parse_chains_json(value.dump());
        if (!chains) return {};
        records::prune_chains(*chains, now);
        auto found = std::find_if(chains->begin(), chains->end(), [&](const auto& c) { return c.id == id; });
        if (found == chains->end()) return {};
        change(*found);
        found->updated = now;
        std::string text = TRY(records::write_chains_json(*chains));
        auto parsed = base::parse_json(text);
        if (!parsed) return Error("the chains could not be written");
        value = std::move(*parsed);
        changed = *found;
        return {};
      },
      context.clock, context.log);
  if (!written) {
    context.log.line("[lumo] chains.json couldn't be written: " + written.error().message());
    return std::nullopt;
  }
  return changed;
}

void emit_chains_changed(CommandContext& context, const records::Chain& chain) {
  context.store.events.broadcast("lumo://chains",
                                 ChainJson{{"id", chain.id}, {"folder", chain.folder}}.dump());
}

void track_chain_action(CommandContext& context, std::string_view action, const ChainJson& properties) {
  context.workspace.analytics.track_action("chat_action", action, properties);
}

// Writes a chain entry into the chat's transcript and shows it in the open chat.
void record_chain_event(CommandContext& context, const records::Chain& chain, std::string_view chat,
                        std::string_view ev, std::string_view text, const ChainJson& further) {
  if (chat.empty()) return;
  ChainJson entry{{"kind", "chain"}, {"text", text},       {"chain", chain.id},
                  {"ev", ev},        {"n", chain.current}, {"total", chain.steps.size()}};
  for (const auto& [key, value] : further.items()) entry[key] = value;
  // The chain runs either way; the line only tells it.
  (void)store::append_transcript_entry(context.data, chain.folder, chat, entry);
  context.store.events.broadcast("lumo://session-event", ChainJson{{"sid", chat}, {"event", entry}}.dump());
}

// The step's own note, else the last thing its agent said in its chat.
std::string handover_note(CommandContext& context, const records::Chain& chain, const records::ChainStep& step) {
  if (step.note) return *step.note;
  if (step.sid) {
    auto entries = store::read_transcript(context.data, chain.folder, *step.sid);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->is_object() && it->value("kind", "") == "agent") {
        auto text = it->find("text");
        if (text != it->end() && text->is_string()) return text->get<std::string>();
        break;
      }
    }
  }
  return std::string(kNoNote);
}

Result<std::string> cancel_chain(CommandContext& context, const records::Chain& chain) {
  const std::uint64_t i = chain.current;
  const records::ChainStep& step = chain.steps[i];
  const std::string chat = step.sid.value_or("");
  records::Chain after = change_chain(context, chain.id, [i](records::Chain& c) {
                           c.status = "cancelled";
                           if (i < c.steps.size()) c.steps[i].status = "cancelled";
                           c.pending.reset();
                         }).value_or(chain);
  // Stopping the step's turn is best effort: the chain is cancelled in any case.
  if (!chat.empty() && context.platform.turns.running_turn(chat))
    // A chat with no turn running has nothing to stop.
    (void)context.platform.turns.stop_running_turn(chat, platform::StopBy::User, platform::StopSpeed::Normal);
  record_chain_event(context, after, chat, "cancelled", "Chain cancelled.", ChainJson::object());
  track_chain_action(context, "chain_cancel", ChainJson{{"at_step", i + 1}});
  emit_chains_changed(context, after);
  return fmt::format("Cancelled the chain at step {} ({}). What it changed so far stays in the workspace.", i + 1,
                     step_label(step));
}

Result<std::string> move_chain_on(CommandContext& context, const records::Chain& chain) {
  const std::uint64_t i = chain.current;
  const records::ChainStep& step = chain.steps[i];
  if (chain.status == "running" && step.status == "running")
    return Error(fmt::format("Step {} ({}) is still working — it moves on by itself when it's done.", i + 1,
                             step_label(step)));
  // FIXME: starting a chain's next step comes with the chain runner; until then the chain is left
  // as it is, so the user can still cancel it or move it on later.
  if (i + 1 < chain.steps.size())
    return Error(fmt::format("Step {} ({}) can't be started from here yet — cancel the chain or go on in a new chat.",
                             i + 2, step_label(chain.steps[i + 1])));

  const std::string chat = step.sid.value_or("");
  const std::string note = handover_note(context, chain, step);
  const std::uint64_t now = chain_now_ms(context);
  auto moved = change_chain(context, chain.id, [&](records::Chain& c) {
    c.status = "running";
    if (i < c.steps.size()) {
      c.steps[i].status = "done";
      c.steps[i].note = note;
      c.steps[i].ended = now;
    }
    c.pending.reset();
  });
  if (!moved) return Error("the chain is gone");
  records::Chain done = change_chain(context, chain.id, [](records::Chain& c) { c.status = "done"; }).value_or(*moved);
  track_chain_action(context, "chain_done", ChainJson{{"steps", done.steps.size()}, {"by", "you"}});
  ChainJson views = ChainJson::array();
  for (const auto& s : done.steps) views.push_back(step_view(s));
  const std::uint64_t ms = now > done.created ? now - done.created : 0;
  record_chain_event(context, done, chat, "done", "The chain is done.", ChainJson{{"steps", views}, {"ms", ms}});
  emit_chains_changed(context, done);
  return std::string("That was the last step — the chain is done.");
}

Result<std::string> apply_chain_action(CommandContext& context, std::string_view id, std::string_view action) {
  auto chains = load_chains(context);
  auto found = std::find_if(chains.begin(), chains.end(), [&](const auto& c) { return c.id == id; });
  if (found == chains.end()) return Error("That chain isn't here any more.");
  const records::Chain& chain = *found;
  if (chain.status != "running" && chain.status != "paused")
    return Error(fmt::format("That chain has {} already.", chain.status == "done" ? "finished" : "been cancelled"));
  if (chain.current >= chain.steps.size()) return Error("That chain has no current step.");
  if (action == "cancel") return cancel_chain(context, chain);
  if (action == "continue" || action == "hand_over") return move_chain_on(context, chain);
  return Error("action must be continue | hand_over | cancel");
}

}  // namespace

void add_chain_commands(CommandRegistry& registry) {
  registry.add_sync("chain_control", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto id = TRY(args.get<std::string>("id"));
    auto action = TRY(args.get<std::string>("action"));
    std::string answer = TRY(apply_chain_action(context, id, action));
    return JsonText{nlohmann::ordered_json(answer).dump()};
  });
}

}  // namespace lumo::commands
