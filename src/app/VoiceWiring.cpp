/*
 * Connects the live voice to the rest of the application. The constructor builds the voice's parts
 * one after another, each from the parts and wirings that already exist, and ends by attaching the
 * finished tools to the voice's neighbours. After that the voice's tools call back into this
 * object, whose methods pass each call on to the turn, chain, session or attention code and return
 * the answer. Much of what is built here keeps hold of this object or captures it in a callback,
 * so it has to stay in place while they are in use.
 */
#include "app/detail/VoiceWiring.h"

#include "app/detail/ApplicationWiring.h"

namespace lumo::app::detail {

// A chain the voice confirmed, handed to the chains' runner in its own steps.
static Result<std::string> start_voice_chain(chains::ChainRunner& chain_runner, std::string_view folder,
                                             std::string_view sid, std::string_view job,
                                             const std::vector<voice::live::VoiceChainStep>& steps) {
  // The steps are copied in the order given, since a chain depends on it, and the voice's own list
  // is left as it was. An empty list is not stopped here: it reaches the runner as an empty chain,
  // and the runner's result is returned unchanged.
  std::vector<records::ChainStep> chain_steps;
  for (const voice::live::VoiceChainStep& step : steps)
    chain_steps.push_back(records::ChainStep{.agent = step.agent,
                                             .model = step.model,
                                             .label = step.label,
                                             .effort = step.effort,
                                             .part = step.part,
                                             .plan = step.plan,
                                             .helper = step.helper});
  return chain_runner.start_chain(folder, sid, job, chain_steps);
}

// The order in the body matters. The later parts take references or pointers to the earlier ones
// by dereferencing them, which is only valid once those have been emplaced: the delivery needs the
// road and the review, and the tools need the stop, the agent tools, the delivery and the routing.
VoiceWiring::VoiceWiring(Parts& parts, Wiring& wiring)
    : p(parts),
      w(wiring),
      voice_answers(voice::live::AnswerToolParts{parts.data, wiring.helper_requests.questions(),
                                                 wiring.helper_requests.reviews()}) {
  // Both hooks must be set before the services are built below, because the hooks are moved into
  // them there. The first goes through this object to reach the questions, while the second
  // captures only the relays.
  harness::ChatTurnStopHooks stop_hooks;
  stop_hooks.cancel_chat_questions_on_stop = [this](std::string_view sid) {
    w.context.turn.questions.cancel_chat_questions_on_stop(sid);
  };
  stop_hooks.forget_voice_request = [&relays = p.live.voice_relays](std::uint64_t turn) {
    relays.forget_voice_request(turn);
  };
  voice_stop.emplace(turn::VoiceStopServices{p.data, p.running.turns, p.running.turn_claims, p.running.finished_turns,
                                             &w.turn_wiring->active_chat(), std::move(stop_hooks)});
  voice_agent_tools.emplace(voice::live::AgentToolParts{
      .active_chat = w.turn_wiring->active_chat(),
      .turns = p.running.turns,
      .readiness = w.agent_readiness,
      .models = w.agents.catalogs,
      .side = *this,
      .inflight = p.live.gemini.inflight_requests,
      .todos = harness::opencode_todo_source(p.data)});
  voice_routing.emplace(voice::routing::SpokenRouting{
      .router = {.data = p.data,
                 .git = p.git_parts.git,
                 .clock = p.clock,
                 .log = p.log,
                 .server = p.server.client(),
                 .screen = *this,
                 .todos = harness::opencode_todo_source(p.data)},
      .waiting = *this});
  // The installed agents are given as a function, so the registry's cache is read when the road
  // asks and not fixed at the time of wiring.
  voice_road.emplace(voice::delivery::SenderRoadParts{
      .runner = w.turn_wiring->runner(),
      .sender = w.turn_wiring->sender(),
      .active = w.turn_wiring->active_chat(),
      .turns = p.running.turns,
      .queue = p.running.request_queue,
      .claims = p.running.turn_claims,
      .setup = &p.workspaces.setup_table,
      .installed = [this] { return harness::installed_agents(w.agents.registry.cache()); }});
  voice_review.emplace(voice::delivery::DeliveryReview{
      .flow = w.helper_requests.reviews(),
      .turns = &p.running.turns,
      .setups = &p.workspaces.setup_table});
  // The road is passed by reference and the review by pointer, so both must live as long as the
  // delivery uses them.
  voice_delivery.emplace(voice::delivery::VoiceDeliveryParts{
      *voice_road, p.windows.window_events, p.live.voice_relay, &p.live.voice_registry, &p.server.client(),
      &*voice_review});
  // This object is handed over in several roles here, so one call from a tool may land in any of
  // the methods below.
  voice_tools.emplace(voice::live::VoiceToolParts{
      voice::live::ToolAnswerParts{p.live.tool_call_starts, p.data, p.clock, p.log, &p.usage.analytics_queue},
      p.runtime,
      p.live.voice_relays, *voice_agent_tools,
      voice::live::ScreenshotToolParts{
          p.windows.window_events,
          w.turn_wiring->active_chat(),
          platform::capture_displays_png},
      voice::live::StartStopParts{&*voice_stop, *this, &w.context.store.agent_readiness, &w.context.harness.catalogs,
                                  &p.server.client(), &w.turn_wiring->chains()},
      &voice_answers,
      *this,
      &*voice_delivery, &*voice_routing, &p.live.vocabulary,
      [&github = w.context.workspace.github](const std::string& folder) {
        return github.github_items_list(folder);
      },
      &w.services.turn});
  // Attached last, because the neighbours are given the finished tools and could not be given them
  // earlier.
  p.live.voice_neighbours.attach_turns(voice::live::VoiceTurnSide{
      w.turn_wiring->active_chat(), w.helper_requests.review(), w.helper_requests.questions().cards(),
      *voice_tools, p.running.request_queue, p.workspaces.setup_table});
}

// Nothing is returned here, so the outcome can only reach the caller through `done`.
void VoiceWiring::agent_pick(records::JsonValue body, voice::live::AgentPickDone done) {
  p.server.client().call("agentpick", std::move(body), std::move(done));
}

Result<std::string> VoiceWiring::hand_over(std::string_view folder, std::string_view agent,
                                           const std::optional<turn::ModelChoice>& model,
                                           const std::optional<std::string>& effort,
                                           const std::optional<std::string>& task) {
  // These parts are made afresh for each hand-over, so the active chat and the readiness are taken
  // from the wiring at that moment.
  const turn::HandOverParts parts{
      .active = w.turn_wiring->active_chat(),
      .turns = p.running.turns,
      .data = p.data,
      .readiness = w.agent_readiness,
      .install_hint =
          [this](records::HarnessId id) {
            // A hint is used only when the cache holds statuses and the agent's own entry has
            // text. An agent listed with an empty hint, one that is not listed, and a cache with
            // no statuses all end at the general place in the settings.
            if (auto statuses = w.agents.registry.cache().cached_agent_statuses())
              for (const records::HarnessStatus& status : *statuses)
                if (status.id == id && !status.install_hint.empty()) return status.install_hint;
            return std::string("Settings → Agents");
          },
      .switch_agent =
          [this](std::string_view in, const turn::AgentSwitch& request) {
            return turn::switch_chat_agent(w.services.turn, in, request);
          }};
  return turn::hand_over_to_agent(parts, folder, agent, model, effort, task);
}

std::string VoiceWiring::describe_sessions(std::string_view folder) {
  return harness::describe_project_sessions(p.data, w.watch.agent_index, folder);
}

Result<std::string> VoiceWiring::open_chat(std::string_view target) {
  return turn::open_project_by_voice(w.services.turn, target);
}

Result<voice::live::VoiceNewChat> VoiceWiring::start_chat_from_github(std::string_view project, std::string_view kind,
                                                                      std::uint64_t number) {
  return turn::new_chat_for_voice(w.services.turn, project, kind, number);
}

// A spoken request goes through the same sender as a typed one, so the sender's rules hold for
// both and its result or error comes back as it is.
Result<turn::SendResult> VoiceWiring::send_request(const turn::TypedRequest& request) {
  return w.turn_wiring->sender().send_typed_request(request);
}

std::optional<std::string> VoiceWiring::active_chat_id() { return w.turn_wiring->active_chat().active_chat_id(); }

bool VoiceWiring::hub_window_focused() { return p.shell.window_focused("hub"); }

std::vector<std::string> VoiceWiring::refresh_attention(const std::vector<std::string>& folders) {
  return w.waiting.attention.refresh_attention(folders);
}

// The folder comes from the turn context's watch, while active_chat_id() asks the active chat
// itself: two separate sources, read by separate calls.
std::optional<std::string> VoiceWiring::active_project() { return w.context.turn.watch.active_folder(); }

Result<voice::live::NewVoiceChat> VoiceWiring::new_chat(std::string_view folder) {
  return turn::new_chat_in_project(w.services.turn, folder);
}

Result<std::string> VoiceWiring::start_chain(std::string_view folder, std::string_view sid, std::string_view job,
                                             const std::vector<voice::live::VoiceChainStep>& steps) {
  return start_voice_chain(w.turn_wiring->chains(), folder, sid, job, steps);
}

namespace {

// The candidates are the router's, for the active chat and the talk chat; the attention is the
// waiting items' own.
class WiredTaskChats final : public voice::routing::TaskSummaryChats {
 public:
  // Keeps only a reference, which is enough because read_tasks_summary() makes this object on its
  // stack for one summary.
  explicit WiredTaskChats(VoiceWiring& voice) : m_voice(voice) {}

  voice::routing::CandidateOverview overview() override {
    const platform::DataFolder& data = m_voice.p.data;
    // The active chat and the talk chat are read once and used for both the choice of candidates
    // and their overview, so the two steps agree even if the user changes chats in between.
    const std::optional<std::string> active = m_voice.w.turn_wiring->active_chat().active_chat_id();
    const std::optional<std::string> talk_sid = voice::routing::talk_chat_sid();
    // A chat counts as running when the turn registry has a turn for its sid; a null answer means
    // it is idle.
    return voice::routing::candidate_overview(
        voice::routing::router_candidate_chats(data, active, talk_sid), talk_sid, active,
        [this](std::string_view sid) { return m_voice.p.running.turns.running_turn(sid) != nullptr; });
  }
  std::vector<std::string> refresh_attention(const std::vector<std::string>& folders) override {
    return m_voice.w.waiting.attention.refresh_attention(folders);
  }

 private:
  VoiceWiring& m_voice;
};

}  // namespace

std::optional<records::JsonValue> VoiceWiring::read_tasks_summary(std::string_view words) {
  // Declared before the parts that refer to it, so it outlives them.
  WiredTaskChats chats(*this);
  const voice::routing::TaskSummaryParts parts{
      .data = p.data,
      .chats = chats,
      .todos = harness::opencode_todo_source(p.data)};
  std::optional<nlohmann::ordered_json> summary = voice::routing::read_tasks_summary(parts, words);
  // No summary is passed on as an empty optional, which keeps it distinct from a summary that has
  // no content.
  if (!summary) return std::nullopt;
  return records::JsonValue(std::move(*summary));
}

}  // namespace lumo::app::detail
