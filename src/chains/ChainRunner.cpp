#include "chains/ChainRunner.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "harness/registry/HelperTools.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/ProjectDir.h"
#include "platform/Settings.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/AgentSwitch.h"
#include "turn/ChatMode.h"
#include "turn/ChatRelay.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"
#include "turn/VoiceChatChanges.h"
#include "workspace/UndoneTurns.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::chains {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxChainSteps = 3;

// The agent id in its one spelling ("antigravity" is "gemini"); the text itself when unknown.
std::string same_agent_key(std::string_view agent) {
  if (auto id = records::parse_harness_id(agent)) return std::string(records::harness_id_text(*id));
  return std::string(agent);
}

// Whether an earlier step's chat can take a later step of its agent: it is still there and not put
// away. A step run in an archived chat, or in a chat of an archived workspace (whose turn would run
// in the project's own folder), would work out of the user's sight: no list, board or chain bar
// shows it there.
bool chat_takes_step(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  const std::optional<platform::ProjectDir> project = data.resolve_project(folder);
  if (!project) return false;
  const std::optional<records::Session> chat = store::load_session(*project, sid);
  return chat && !chat->archived && !store::in_archived_workspace(*project, *chat);
}

}  // namespace

ChainRunner::ChainRunner(ChainServices services)
    : m_services(services), m_store(services.data, services.clock, services.log) {}

ChainRunner::~ChainRunner() { join(); }

void ChainRunner::attach_turns(ChainStepTurns& turns) {
  m_step_turns = turns;
}

void ChainRunner::attach_agents(ChainAgents& agents, backend::AnalyticsQueue* model_switches) {
  m_agents = agents;
  m_model_switches = model_switches;
}

void ChainRunner::join() { m_workers.join_all(); }

void ChainRunner::note_step_started(std::string_view chain) {
  std::lock_guard guard(m_started_mutex);
  m_started_here.emplace(chain);
}

bool ChainRunner::step_started_here(std::string_view chain) const {
  std::lock_guard guard(m_started_mutex);
  return m_started_here.contains(chain);
}

void ChainRunner::spawn_worker(std::string name, std::function<void()> body) {
  m_workers.start(std::move(name), std::move(body), m_services.log);
}

void ChainRunner::track(std::string_view action, const Json& properties) {
  m_services.analytics.track_action("chat_action", action, properties);
}

void ChainRunner::relay(std::string_view folder, std::string_view sid, std::string text) {
  turn::queue_relay_for_chat(m_services.data, m_services.voice,
                             turn::RelayRequest{std::string(folder), std::string(sid), false, std::move(text), {}});
}

void ChainRunner::emit_chains_changed(const records::Chain& chain) {
  m_services.events.broadcast("lumo://chains", Json{{"id", chain.id}, {"folder", chain.folder}}.dump());
}

void ChainRunner::record_chain_event(std::string_view folder, std::string_view sid, const records::Chain& chain,
                                     std::string_view ev, std::string_view text, const Json& further) {
  if (sid.empty()) return;
  Json entry{{"kind", "chain"}, {"text", text},       {"chain", chain.id},
             {"ev", ev},        {"n", chain.current}, {"total", chain.steps.size()}};
  if (further.is_object())
    for (const auto& [key, value] : further.items()) entry[key] = value;
  // The chain goes on either way; the entry only tells it.
  (void)store::append_transcript_entry(m_services.data, folder, sid, entry);
  m_services.events.broadcast("lumo://session-event", Json{{"sid", sid}, {"event", entry}}.dump());
}

void ChainRunner::record_chain_step_event(std::string_view folder, std::string_view sid, const records::Chain& chain,
                                          std::size_t index) {
  if (index >= chain.steps.size()) return;
  records::Chain at = chain;
  at.current = index;
  const records::ChainStep& step = chain.steps[index];
  record_chain_event(folder, sid, at, "step",
                     fmt::format("Step {} of {}: {} — {}", index + 1, chain.steps.size(), chain_step_label(step), step.part),
                     chain_step_view(step));
}

void ChainRunner::record_chain_done_event(std::string_view folder, std::string_view sid, const records::Chain& chain) {
  Json views = Json::array();
  for (const records::ChainStep& step : chain.steps) views.push_back(chain_step_view(step));
  const std::uint64_t now = m_store.now_ms();
  record_chain_event(folder, sid, chain, "done", "The chain is done.",
                     Json{{"steps", std::move(views)}, {"ms", now > chain.created ? now - chain.created : 0}});
}

std::optional<std::string> ChainRunner::last_agent_text(std::string_view folder, std::string_view sid) const {
  const auto entries = store::read_transcript(m_services.data, folder, sid);
  // The replies of turns undone and not redone are no longer what the chat did: the chat's next
  // turn cuts them from its transcript and its agent's history.
  const std::optional<std::uint64_t> undone = workspace::undone_since(entries);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->is_object() || it->value("kind", "") != "agent") continue;
    if (undone && base::unsigned_member(*it, "ts").value_or(0) >= *undone) continue;
    auto text = it->find("text");
    if (text != it->end() && text->is_string()) return text->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

std::string ChainRunner::handoff_command() const {
  const auto& home = m_services.data.home();
  std::string home_text = home ? home->generic_string() : std::string();
  return harness::helper_tool_command(home_text, "lumo_handoff");
}

Result<std::string> ChainRunner::start_chain(std::string_view folder, std::string_view sid, std::string_view job,
                                             std::vector<records::ChainStep> steps) {
  if (!platform::read_settings(m_services.data).chains) {
    track("chain_refused", Json{{"why", "off"}});
    return Error(std::string(kChainsOff));
  }
  const bool one_with_helper = steps.size() == 1 && steps.front().helper.has_value();
  if (!one_with_helper && (steps.size() < 2 || steps.size() > kMaxChainSteps)) {
    track("chain_refused", Json{{"why", "steps"}});
    return Error(fmt::format("A chain has 2 to {} steps.", kMaxChainSteps));
  }
  if (m_store.find_chain(sid)) {
    track("chain_refused", Json{{"why", "busy"}});
    return Error(std::string(kChainBusy));
  }
  // A step whose agent can't run here would stop the chain half-way: refused before anything is saved.
  for (std::size_t n = 1; n <= steps.size(); ++n) {
    const records::ChainStep& step = steps[n - 1];
    const auto agent = records::parse_harness_id(step.agent);
    if (!agent) return Error(fmt::format("Step {}: Lumo doesn't know the agent \"{}\".", n, step.agent));
    if (m_agents && !m_agents->get().installed(*agent))
      return Error(fmt::format("Step {}: {} isn't installed on this computer.", n, chain_step_label(step)),
                   base::ErrorKind::NotInstalled);
  }

  const std::uint64_t now = m_store.now_ms();
  records::Chain chain;
  chain.id = new_chain_id();
  chain.folder = std::string(folder);
  chain.job = std::string(base::trim(job));
  chain.steps = std::move(steps);
  chain.status = "running";
  chain.created = now;
  chain.updated = now;
  // A failed write is the chain's own loss: it runs as far as it can without the file.
  (void)m_store.append_chain(chain);

  Json agents = Json::array();
  for (const records::ChainStep& step : chain.steps) agents.push_back(step.agent);
  track("chain_start", Json{{"steps", chain.steps.size()}, {"agents", std::move(agents)}});

  const std::string where = TRY(start_chain_step(chain, 0, std::string(sid), std::nullopt));
  const records::ChainStep& first = chain.steps.front();
  return fmt::format(
      "Chain started: {}. Step 1 is {} — {} — in {}. Lumo moves on by itself when each step is done; you'll hear it.",
      chain_steps_summary(chain), chain_step_label(first), first.part, where);
}

Result<std::string> ChainRunner::step_in_new_chat(const records::Chain& chain, std::size_t index,
                                                  const std::optional<records::Session>& origin,
                                                  const std::string& prompt) {
  if (!origin) return Error(std::string(kOriginGone));
  // The new chat takes the origin's workspace, whose folder went with its archive: the step's turn
  // would run in the project's own folder.
  if (const std::optional<platform::ProjectDir> project = m_services.data.resolve_project(chain.folder);
      project && store::in_archived_workspace(*project, *origin))
    return Error(std::string(kChainWorkspaceArchived));
  if (!m_agents) return Error("Lumo can't start chain steps here.");
  const records::ChainStep& step = chain.steps[index];
  turn::AgentSwitch request;
  request.old = origin;
  request.agent = step.agent;
  request.model = step.model;
  request.effort = step.effort;
  request.text = prompt;
  request.first_message = turn::FirstMessage::ChainStep;
  request.by = "chain";
  const bool plan_mode = step.plan && same_agent_key(step.agent) == "claude";
  // The step is marked as the new chat's before the switch starts that chat's first turn, so the
  // turn's start and end find the step however soon the turn ends.
  std::optional<records::Chain> started;
  request.hook = [this, &chain, index, plan_mode, &started](records::Session& chat) {
    // A chat that can't take plan mode runs the step in its own mode.
    if (plan_mode) (void)turn::set_chat_mode(chat, "plan", std::nullopt, m_services.clock.now_unix_ms());
    note_step_started(chain.id);
    started = m_store.change_chain(chain.id, [&](records::Chain& c) {
      c.current = index;
      c.pending.reset();
      records::ChainStep& s = c.steps[index];
      s.sid = chat.id;
      s.status = "running";
      s.started = m_store.now_ms();
      s.ended = 0;
    });
    if (!started) started = chain;
  };
  const records::Session chat = TRY(m_agents->get().switch_agent(chain.folder, request));
  if (started) emit_chains_changed(*started);
  record_chain_step_event(chain.folder, chat.id, chain, index);
  return std::string("a new chat");
}

void ChainRunner::prepare_existing_chat(const records::Chain& chain, const records::ChainStep& step,
                                        const std::string& sid) {
  if (step.model || step.effort) {
    std::optional<turn::ModelChoice> model;
    if (step.model) model = turn::ModelChoice{*step.model, step.label.value_or(*step.model)};
    // The step runs on the chat's model when the switch fails.
    (void)turn::switch_chat_model(m_services.data, m_services.turns, m_model_switches, chain.folder, sid, model,
                                  step.effort);
  }
  auto chat = store::load_session(m_services.data, chain.folder, sid);
  if (!chat || chat->harness != "claude") return;
  Result<void> set;
  if (step.plan && chat->permission_mode != "plan")
    set = turn::set_chat_mode(*chat, "plan", std::nullopt, m_store.now_ms());
  else if (!step.plan && chat->permission_mode == "plan")
    set = turn::set_chat_mode(*chat, chat->plan_prev.value_or("auto"), std::nullopt, m_store.now_ms());
  else
    return;
  if (!set) return;  // the step runs in the chat's mode as it is
  store::save_session(m_services.data, chain.folder, *chat);
}

Result<std::string> ChainRunner::start_chain_step(const records::Chain& chain, std::size_t index,
                                                  const std::optional<std::string>& origin,
                                                  const std::optional<HandOver>& hand_over) {
  if (index >= chain.steps.size()) return Error("That chain has no such step.");
  const records::ChainStep& step = chain.steps[index];
  const std::string prompt = chain_step_prompt(chain, index, hand_over, handoff_command());
  std::optional<records::Session> origin_chat;
  if (origin) origin_chat = store::load_session(m_services.data, chain.folder, *origin);

  std::optional<std::string> chat;
  if (index == 0) {
    if (origin_chat && same_agent_key(origin_chat->harness) == same_agent_key(step.agent)) chat = origin_chat->id;
  } else {
    // The latest chat of the same agent that is still there and not archived: a turn never starts
    // in a chat deleted since its step ran, so the step would wait for good; without one the step
    // gets a new chat.
    for (std::size_t j = index; j-- > 0;) {
      const std::optional<std::string>& earlier = chain.steps[j].sid;
      if (!earlier || same_agent_key(chain.steps[j].agent) != same_agent_key(step.agent)) continue;
      if (!chat_takes_step(m_services.data, chain.folder, *earlier)) continue;
      chat = earlier;
      break;
    }
  }
  if (!chat) return step_in_new_chat(chain, index, origin_chat, prompt);

  if (!m_step_turns) return Error("Lumo can't start chain steps here.");
  prepare_existing_chat(chain, step, *chat);
  // The windows open the chat the step works in, as they open a step's new chat: the answer says it
  // runs in "this chat", and the chat of the step before shows no bar any more.
  m_services.active.activate_chat(chain.folder, *chat);
  note_step_started(chain.id);
  const records::Chain started = m_store.change_chain(chain.id, [&](records::Chain& c) {
                                   c.current = index;
                                   c.pending.reset();
                                   records::ChainStep& s = c.steps[index];
                                   s.sid = *chat;
                                   s.status = "running";
                                   s.started = m_store.now_ms();
                                   s.ended = 0;
                                 }).value_or(chain);
  emit_chains_changed(started);
  spawn_worker("lumo-chain-turn", [this, chain, index, sid = *chat, prompt] { run_chain_step_turn(chain, index, sid, prompt); });
  return std::string("this chat");
}

void ChainRunner::run_chain_step_turn(records::Chain chain, std::size_t index, std::string sid, std::string prompt) {
  turn::TurnOptions options;
  options.on_started = [this, &chain, index](std::string_view started) {
    record_chain_step_event(chain.folder, started, chain, index);
  };
  turn::TurnOrigin origin;
  origin.origin = "chain";
  // What the chain does next is decided at the turn's end (advance_chain_after_turn).
  m_step_turns->get().start_turn(chain.folder, sid, std::move(prompt), std::move(options), origin);
}

void ChainRunner::resume_waiting_chain_step(std::string_view sid) {
  auto chain = m_store.find_chain(sid);
  if (!chain || chain->status != "running" || chain->steps[chain->current].status != "waiting") return;
  const std::size_t index = chain->current;
  note_step_started(chain->id);
  auto changed = m_store.change_chain(chain->id, [index](records::Chain& c) {
    if (index < c.steps.size()) {
      c.steps[index].status = "running";
      // What the step hands over is decided anew by this turn: its own hand-off, else its last words.
      c.steps[index].note.reset();
    }
  });
  if (changed) emit_chains_changed(*changed);
}

}  // namespace lumo::chains
