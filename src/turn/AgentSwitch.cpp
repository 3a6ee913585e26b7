#include "turn/AgentSwitch.h"

#include "backend/AnalyticsQueue.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "harness/histories/OpencodeDb.h"
#include "harness/registry/NewChatAgent.h"
#include "platform/Analytics.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/WorkingAgent.h"
#include "snapshot/HandoffContext.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/ChatTitles.h"
#include "store/ChatWorkFolder.h"
#include "store/ChatsBeingMade.h"
#include "store/EventSink.h"
#include "store/Services.h"
#include "store/Transcript.h"
#include "store/TurnStartHook.h"
#include "turn/ChatMode.h"
#include "turn/ChatRelay.h"
#include "turn/Services.h"
#include "turn/TurnHandoff.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"
#include "workspace/Services.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

namespace {

// The agent's name in a hand-over; Claude Code for an id no agent has.
std::string switch_agent_name(std::string_view harness) {
  return records::parse_harness_id(harness) ? records::agent_display_name(harness) : std::string("Claude Code");
}

void track_switch(Services& services, const Json& properties) {
  services.workspace.analytics.track_event("agent_switched", properties);
}

// What the live voice is told when the active chat moves to `agent` (its display name).
std::string agent_switch_voice_notice(std::string_view agent) {
  return fmt::format("The active coding agent for this session is now {0} (switched from the previous agent). "
                     "Refer to it as {0}.",
                     agent);
}

// While one voice serves several chats it speaks of "Claude" unless told otherwise: the chat it
// now works with has another agent.
void tell_voice_of_new_agent(Services& services, records::HarnessId agent) {
  if (agent == records::HarnessId::Claude) return;
  if (!backend::cross_chat_voice_on(services.workspace.data)) return;
  services.voice.post_project_context(
      std::nullopt, agent_switch_voice_notice(records::agent_display_name(records::harness_id_text(agent))));
}

void announce_chat(Services& services, const records::Session& chat) {
  services.store.events.broadcast("lumo://session-changed", records::session_response(chat));
}

// The old chat's task list as the new chat's own.
void copy_task_list(const platform::ProjectDir& project, const records::Session& old, std::string_view sid) {
  const platform::DataFolder& data = project.data();
  auto tasks = store::read_chat_tasks(project, old.id, harness::opencode_todo_source(data));
  if (!tasks) return;
  auto chat = store::session_dir(project, sid);
  if (!chat) return;
  // The new agent starts with no task list.
  (void)platform::write_file_atomic(*chat / "tasks.json", std::move(*tasks), platform::WriteAccess::Private,
                                    platform::Durability::Synced, data.clock(), data.log());
}

// What a handed-over chat's first turn does at its start: the chat's title job, and the mode a
// chain step asks for.
class FirstTurnStart final : public store::TurnStartNeeds {
 public:
  FirstTurnStart(const platform::DataFolder& data, store::ChatTitles& titles) : m_data(data), m_titles(titles) {}

  void schedule_title_job(std::string_view folder, std::string_view sid) override {
    m_titles.schedule_chat_title(folder, sid, store::Force::No, std::nullopt);
  }
  void set_chat_mode(std::string_view folder, std::string_view sid, std::string_view mode,
                     std::uint64_t now_ms) override {
    // best effort: the turn goes on in the chat's mode as it was
    (void)store::change_session(m_data, folder, sid, [&](records::Session& chat) -> Result<store::Save> {
      TRY(turn::set_chat_mode(chat, mode, std::nullopt, now_ms));
      return Result<store::Save>(store::Save::Yes);
    });
  }

 private:
  const platform::DataFolder& m_data;
  store::ChatTitles& m_titles;
};

// Runs the new chat's first turn on the blocking pool; the user's message becomes the chat's
// request when the turn starts, and its title job is scheduled then, while the agent gets the
// whole message. A chain step's turn is the chain's: its prompt is never the user's entry.
// The chat's mark of its making goes once its first turn ran.
void start_first_turn(Services& services, std::string folder, std::string sid, std::string message,
                      std::optional<std::string> user_text, FirstMessage from,
                      store::ChatsBeingMade::Making making) {
  if (from == FirstMessage::ChainStep) user_text.reset();
  TurnRunner& runner = services.runner;
  const platform::DataFolder& data = services.workspace.data;
  base::Logger& log = services.workspace.log;
  base::Clock& clock = services.workspace.clock;
  store::ChatTitles& titles = services.store.titles;
  services.runtime.spawn_blocking(
      [&runner, &data, &clock, &titles, &log, folder = std::move(folder), sid = std::move(sid),
       message = std::move(message), user_text = std::move(user_text), from,
       making = std::move(making)]() mutable {
        TurnOptions options;
        options.on_started = [&data, &clock, &titles, folder, user_text](std::string_view started) {
          store::TurnStartHook hook;
          if (user_text)
            hook.prepared_entry = records::JsonValue(Json{{"kind", "user"}, {"text", *user_text}});
          FirstTurnStart needs(data, titles);
          hook.run(needs, data, folder, started, clock.now_unix_ms());
        };
        TurnOrigin origin;
        if (from == FirstMessage::ChainStep) origin.origin = "chain";
        origin.carries_handoff = true;
        TurnReply reply = runner.start_turn(folder, sid, std::move(message), /*record_request=*/false,
                                            /*announce=*/true, std::nullopt, std::move(options), origin);
        if (reply.failure) log.line("[lumo] the hand-over's first turn failed: " + *reply.failure);
        making.release();
      },
      [&log](base::BlockingEnd end) {
        if (end.how != base::BlockingEnd::How::Finished)
          log.line("[lumo] the hand-over's first turn didn't run");
      });
}

}  // namespace

Result<records::Session> set_chat_harness(Services& services, std::string_view folder, std::string_view sid,
                                          std::string_view harness) {
  const platform::DataFolder& data = services.workspace.data;
  const auto before = store::load_session(data, folder, sid);
  Json properties = Json::object();
  properties["from"] = before ? before->harness : std::string();
  properties["to"] = std::string(harness);
  properties["via"] = "in_place";
  track_switch(services, properties);

  const auto agent = records::parse_harness_id(harness);
  if (!agent) return Error(fmt::format("unknown harness: {}", harness));
  const harness::AgentDefaults defaults = harness::agent_defaults_for(platform::read_settings(data), *agent);
  // A save that fails is the reply: the chat keeps its agent.
  records::Session saved =
      TRY(store::change_session(data, folder, sid, [&](records::Session& chat) -> Result<store::Save> {
        chat.harness = std::string(records::harness_id_text(*agent));
        chat.harness_session_id.reset();
        chat.model = defaults.model;
        chat.effort = defaults.effort;
        // Plan mode is Claude Code's only: another agent's chat goes back to the mode before it, which
        // its turns would run in anyway, rather than showing a plan mode nothing keeps.
        if (*agent != records::HarnessId::Claude && chat.permission_mode == "plan") {
          const std::string earlier = chat.plan_prev && *chat.plan_prev != "plan" ? *chat.plan_prev : "auto";
          TRY(turn::set_chat_mode(chat, earlier, std::nullopt, services.workspace.clock.now_unix_ms()));
        }
        return Result<store::Save>(store::Save::Yes);
      }));
  announce_chat(services, saved);
  return saved;
}

std::string handoff_first_message(std::string_view note, std::optional<std::string_view> text) {
  const std::string_view user = text ? base::trim(*text) : std::string_view();
  if (user.empty()) return std::string(note);
  if (note.empty()) return std::string(user);
  return fmt::format("{}Now the user's message:\n{}", note, user);
}

void note_agent_handoff(Services& services, std::string_view folder, std::string_view sid, bool lost,
                        std::string_view from, std::string_view to) {
  Json entry = Json::object();
  entry["kind"] = "handoff";
  entry["text"] = snapshot::agent_handoff_sentence(lost, from, to);
  // The switch holds either way; the line only tells it.
  (void)store::append_transcript_entry(services.workspace.data, folder, sid, entry);
  Json payload = Json::object();
  payload["sid"] = std::string(sid);
  payload["event"] = std::move(entry);
  services.store.events.broadcast("lumo://session-event", base::compact_json(payload));
}

Result<records::Session> switch_chat_agent(Services& services, std::string_view folder,
                                           const AgentSwitch& request) {
  const platform::DataFolder& data = services.workspace.data;
  const auto agent = records::parse_harness_id(request.agent);
  if (!agent) return Error(fmt::format("unknown harness: {}", request.agent));
  const std::string agent_id(records::harness_id_text(*agent));
  const std::optional<records::Session>& old = request.old;
  // Looked up once for the new chat's record, its workspace, its task list and the old chat.
  const std::optional<platform::ProjectDir> project = data.resolve_project(folder);
  if (!project) return Error("the project has no data folder");

  Json properties = Json::object();
  properties["from"] = old ? Json(old->harness) : Json(nullptr);
  properties["to"] = agent_id;
  properties["via"] = "handoff";
  properties["by"] = request.by;
  properties["model"] = backend::analytics_model_label(
      request.model ? std::optional<std::string_view>(*request.model) : std::nullopt, false);
  properties["effort"] = request.effort ? Json(*request.effort) : Json(nullptr);

  // Marked as being made until it is active or its first turn ran.
  store::ChatInMaking made = store::create_session(services.store.chats_being_made, *project, agent_id);
  records::Session& chat = made.record;
  chat.workspace_id = old && old->workspace_id ? *old->workspace_id : std::string("main");
  if (request.model) chat.model = request.model;
  if (request.effort) chat.effort = request.effort;
  if (old) {
    chat.parent_session_id = old->id;
    chat.title = store::base_chat_title(old->title);
    if (!chat.title.empty()) chat.title_source = std::string(store::kTitleFromHandoff);
  }
  if (request.hook) request.hook(chat);
  store::save_session(*project, chat);

  std::string note;
  bool make_active = request.activate;
  if (old) {
    const snapshot::HandoffSources sources{data, &services.workspace.git, harness::opencode_todo_source(data)};
    note =
        snapshot::handoff_context_for_chat(sources, *project, *old, store::chat_work_folder(*project, chat),
                                           snapshot::HandoffMode::TakeOver) +
        std::string(kCarryOn);
    copy_task_list(*project, *old, chat.id);
    note_agent_handoff(services, folder, chat.id, false, switch_agent_name(old->harness),
                       switch_agent_name(agent_id));
    if (services.active_chat.active_chat_id() == old->id) make_active = true;
  }
  if (make_active) services.active_chat.activate_chat(folder, chat.id);
  announce_chat(services, chat);
  if (make_active) tell_voice_of_new_agent(services, *agent);

  if (request.close_old && old) {
    // A chat deleted meanwhile has nothing to update.
    (void)store::update_session(*project, old->id, [](records::Session& left) {
      left.hidden = true;
      return store::Save::Yes;
    });
  }

  const std::optional<std::string_view> text =
      request.text ? std::optional<std::string_view>(*request.text) : std::nullopt;
  std::string message = handoff_first_message(note, text);
  const std::string_view user = text ? base::trim(*text) : std::string_view();
  if (!message.empty())
    start_first_turn(services, std::string(folder), chat.id, std::move(message),
                     user.empty() ? std::nullopt : std::optional<std::string>(user), request.first_message,
                     std::move(made.making));

  properties["chat"] = chat.id;
  track_switch(services, properties);
  return chat;
}

std::vector<records::HarnessId> chat_agent_ids(const std::vector<records::Session>& chats) {
  std::vector<records::HarnessId> ids;
  for (const records::Session& chat : chats)
    if (auto agent = records::parse_harness_id(chat.harness)) ids.push_back(*agent);
  return ids;
}

}  // namespace lumo::turn
