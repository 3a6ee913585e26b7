// One attempt of a chat's turn on its agent: the turn log and event sink, the spoken-line
// recorder, the driver, and for the protocol agents the reply's marker lines and the records
// they feed.
#include "turn/TurnRunner.h"

#include "base/Clock.h"
#include "base/Ids.h"
#include "base/Log.h"
#include "base/Text.h"
#include "harness/acp/AcpLaunch.h"
#include "harness/acp/AcpTurn.h"
#include "harness/registry/FailureTexts.h"
#include "harness/registry/HelperTools.h"
#include "platform/DataFolder.h"
#include "platform/FileTree.h"
#include "platform/TurnRegistry.h"
#include "snapshot/HandoffContext.h"
#include "store/ChatFolders.h"
#include "store/ChatMemory.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/ReplyMarkers.h"
#include "store/SaidPending.h"
#include "store/Transcript.h"
#include "turn/InterruptedTurns.h"
#include "turn/SessionEvents.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnHandoff.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

static std::string chat_turn_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of the last line carrying the marker with a non-empty value.
static std::optional<std::string> last_marker_value(std::string_view reply, std::string_view marker) {
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at <= reply.size()) {
    const std::size_t end = std::min(reply.find('\n', at), reply.size());
    if (auto value = store::match_marker_line(reply.substr(at, end - at), marker); value && !value->empty())
      found = std::move(value);
    at = end + 1;
  }
  return found;
}

// Flushes a failed attempt's log to the transcript, so that the chat keeps what the agent did.
static void flush_log_on_failure(SessionEvents& events, std::string_view folder, std::string_view sid, TurnLog& log,
                                 bool announce) {
  if (!announce) return;
  std::lock_guard guard(log.mutex);
  if (log.finished) return;
  events.record_all(folder, sid, finish_turn_log(log, announce, std::nullopt));
}

TurnRunner::Attempt TurnRunner::run_chat_turn(std::string_view folder, const std::string& prompt,
                                              const records::Session& chat,
                                              const std::shared_ptr<platform::RunningTurn>& running, bool announce,
                                              bool adopt, const std::function<void()>& on_result) {
  const platform::DataFolder& data = m_services.data;
  auto agent = records::parse_harness_id(chat.harness);
  if (!agent)
    return Attempt{.failure = "unknown harness " + chat.harness, .kind = harness::TurnFailureKind::UnknownHarness};
  AgentDriver* driver = m_services.drivers.for_agent(*agent);
  if (!driver) return Attempt{.failure = std::string(harness::acp::harness_display_name(*agent)) + " can't run here."};
  const auto goes_on = m_services.agents.wait_for_agent_update(*agent, chat.id);
  if (!goes_on) return Attempt{.failure = goes_on.error()};
  if (!*goes_on) return Attempt{};

  auto log = std::make_shared<TurnLog>();
  if (!m_services.turns.running_turn_attached(chat.id)) store::flush_pending_said(data, folder, chat.id);
  SinkContext context;
  context.folder = std::string(folder);
  context.sid = chat.id;
  context.agent = *agent;
  if (auto dir = store::session_dir(data, folder, chat.id)) {
    context.tasks_path = *dir / "tasks.json";
    context.tasks_before = chat_turn_read_file(*context.tasks_path);
  }
  context.log = log;
  context.running = running;
  context.announce = announce;
  // The runner's neighbours, with the agent's process noted in the chat's record.
  struct ChatSinkNeighbours final : SinkNeighbours {
    ChatSinkNeighbours(SinkNeighbours& outer, const platform::DataFolder& data) : outer(outer), data(data) {}
    void context_used(std::string_view project, std::string_view sid, std::uint64_t used, std::uint64_t size,
                      std::optional<double> cost) override {
      outer.context_used(project, sid, used, size, cost);
    }
    void agent_commands(std::string_view project, records::HarnessId agent,
                        const std::vector<records::Cmd>& commands) override {
      outer.agent_commands(project, agent, commands);
    }
    void agent_process(std::string_view project, std::string_view sid, int pid) override {
      note_agent_process(data, project, sid, pid);
    }
    SinkNeighbours& outer;
    const platform::DataFolder& data;
  } sink_neighbours{m_services.sink_neighbours, data};
  SinkServices sink_services{m_services.events, m_services.turns, m_services.clock, sink_neighbours};
  auto sink = std::make_shared<TurnEventSink>(sink_services, std::move(context));
  if (announce) {
    {
      std::lock_guard guard(m_sinks_mutex);
      m_sinks[chat.id] = sink;
    }
    // A line the chat's voice says or hears while the turn runs goes into the turn's log under
    // its speaker, between the agent's items.
    m_services.turns.running_turn_attach(chat.id, [weak = std::weak_ptr<TurnEventSink>(sink)](
                                                      std::string_view speaker, std::string_view text) {
      auto alive = weak.lock();
      return alive && alive->record_said_line(speaker, text);
    });
    // An entry made beside the turn (an answered question card) waits in the log after what the
    // agent said so far, so the transcript keeps the order the chat showed.
    m_services.turns.running_turn_attach_entries(
        chat.id, [weak = std::weak_ptr<TurnEventSink>(sink)](std::string_view kind, std::string_view entry) {
          auto alive = weak.lock();
          return alive && alive->record_entry(kind, entry);
        });
  }

  AttemptRequest request;
  request.folder = std::string(folder);
  request.chat = chat;
  request.work_folder = store::chat_work_folder(data, folder, chat).string();
  request.prompt = prompt;
  request.announce = announce;
  request.adopt = adopt;
  request.running = running;
  request.sink = [sink](const records::AcpEvent& event) { sink->handle(event); };
  request.on_result = on_result;
  // The agent's process is noted as soon as it runs the turn, not at its first output: a Lumo
  // killed while Claude Code still starts leaves a process that the next start can end, instead
  // of one that works on unwatched beside the chat's next turn.
  request.on_agent_process = [&data, folder = std::string(folder), sid = chat.id](int pid) {
    note_agent_process(data, folder, sid, pid);
  };
  if (chat.harness_session_id && !chat.harness_session_id->empty()) {
    // Run by the driver when the agent can't continue the chat's session, at most once.
    request.handoff = [this, folder = std::string(folder), sid = chat.id, work = request.work_folder,
                       agent = *agent, used = std::make_shared<std::atomic<bool>>(false)] {
      // A chat with nothing said before this turn has nothing to hand over.
      if (used->exchange(true) || !snapshot::has_prior_exchange(m_services.data, folder, sid))
        return std::string();
      note_lost_session_handoff(m_services, folder, sid, agent);
      return turn_handoff_context(m_services, folder, sid, work);
    };
    // The id goes onto the agent's command line or into its protocol: one that isn't an agent's
    // session id (an option's "-" in front) starts a new session with the conversation instead.
    if (!base::is_valid_agent_session_id(*chat.harness_session_id)) {
      m_services.log.line(fmt::format("[lumo] {}: the chat's agent session id isn't one an agent gives, so a new "
                                      "session starts with the conversation so far",
                                      chat.id));
      request.chat.harness_session_id.reset();
      if (std::string recap = std::exchange(request.handoff, {})(); !recap.empty())
        request.prompt = std::move(recap) + "Now the user's message:\n" + request.prompt;
    }
  }

  Attempt attempt;
  if (*agent == records::HarnessId::Claude) {
    auto reply = driver->run_attempt(request);
    if (!reply) {
      attempt.failure = reply.error().message;
      attempt.kind = reply.error().kind;
    } else {
      attempt = Attempt{std::nullopt, reply->text, reply->stop_reason, reply->is_error};
    }
  } else {
    store::set_session_status(data, folder, chat.id, "running");
    std::string mode = chat.permission_mode;
    if (mode == "plan") mode = chat.plan_prev && *chat.plan_prev != "plan" ? *chat.plan_prev : "auto";
    // Lumo's approval mode acts through the answers to the agent's permission requests. The agent
    // itself gets a sandbox: Codex writes only in its workspace in the ask modes, and keeps its own
    // default otherwise.
    request.permission_mode = mode;
    if (*agent == records::HarnessId::Codex && (mode == "ask" || mode == "ask-destructive"))
      request.sandbox = "workspace-write";
    // The chat's folder and the request folder are Lumo's records, not the agent's: the helper
    // writes requests there through its own command, which its permission check knows.
    request.own_folders.push_back(request.work_folder);
    if (auto root = data.root()) request.data_folder = root->string();
    for (auto& pair : m_services.accounts.account_agent_env(
             chat.harness, chat.account ? std::optional<std::string_view>(*chat.account) : std::nullopt))
      request.env.push_back(std::move(pair));
    for (auto& pair : harness::acp::opencode_permission_env(*agent, mode)) request.env.push_back(std::move(pair));
    for (auto& pair : m_services.agents.git_identity()) request.env.push_back(std::move(pair));
    platform::EnvPairs lumo_env;
    if (auto dir = data.project_data_dir(folder)) lumo_env.emplace_back("LUMO_DIR", dir->string());
    if (auto dir = store::session_dir(data, folder, chat.id)) lumo_env.emplace_back("LUMO_SESSION_DIR", dir->string());
    lumo_env.emplace_back("MSYS_NO_PATHCONV", "1");
    lumo_env.emplace_back("MSYS2_ARG_CONV_EXCL", "*");
    request.env.insert(request.env.end(), lumo_env.begin(), lumo_env.end());
    // The cut of undone turns runs while the agent starts and may give the chat another session
    // (a copy without them) or none. An id that isn't an agent's starts a new session, as above.
    request.session_at_request = [&data, folder = std::string(folder), sid = chat.id,
                                  ready = request.chat.harness_session_id]() -> std::optional<std::string> {
      const std::optional<records::Session> now = store::load_session(data, folder, sid);
      const std::optional<std::string>& id = now ? now->harness_session_id : ready;
      if (!id || id->empty() || !base::is_valid_agent_session_id(*id)) return std::nullopt;
      return id;
    };
    // A card the agent asked for and can no longer hear the answer to goes as the agent does.
    request.withdraw_cards = [&cards = m_services.questions, sid = chat.id] {
      cards.cancel_chat_questions(sid, "the agent's process ended");
    };
    // Codex gets the helper's actions as the tools of the MCP server "lumo".
    if (*agent == records::HarnessId::Codex) {
      if (auto permit = harness::permit_tool_path(data.home()); permit && platform::path_exists(*permit)) {
        harness::HelperCommand command = harness::helper_script_command(permit->string());
        command.args.emplace_back("--tools");
        request.mcp_server = harness::acp::AcpMcpServer{"lumo", std::move(command.program), std::move(command.args),
                                                        std::move(lumo_env)};
      }
    }
    auto reply = driver->run_attempt(request);
    if (!reply) {
      store::set_session_status(data, folder, chat.id, "error");
      attempt.failure = reply.error().message;
      attempt.kind = reply.error().kind;
    } else {
      if (reply->session_id) store::set_harness_session_id(data, folder, chat.id, *reply->session_id);
      std::string text;
      std::optional<std::string> denied;
      bool finished = false;
      {
        std::lock_guard guard(log->mutex);
        text = log->reply_text;
        if (text.empty()) {
          for (const TurnItem& item : log->items)
            if (const auto* part = std::get_if<TextItem>(&item)) {
              if (!text.empty()) text += "\n\n";
              text += part->text;
            }
        }
        denied = log->last_denied;
        finished = log->finished;
      }
      if (text.empty()) text = std::string(base::trim(reply->text));
      store::ParsedReply parsed = store::parse_reply_markers(text);
      if (announce && parsed.about) store::record_chat_about(data, folder, chat.id, *parsed.about);
      std::optional<std::string> denial;
      if (denied) {
        std::string title = base::truncate_ellipsis(*denied, 120);
        while (title.ends_with('.')) title.pop_back();
        denial = "You denied " + title + ".";
        if (announce) sink->handle(records::AcpNotice{*denial});
      }
      if (announce) {
        if (auto say = last_marker_value(text, "LUMO-SAY"))
          store::set_session_say(data, folder, chat.id, base::truncate_ellipsis(*say, 200));
        if (auto memory = store::extract_memory_blocks(text)) store::write_session_memory(data, folder, chat.id, *memory);
        if (auto note = last_marker_value(text, "LUMO-PROJECT"))
          m_services.chains.save_project_note(folder, chat.id, base::truncate_ellipsis(*note, 1000));
        if (!finished && !parsed.text.empty()) {
          Json entry = Json::object();
          entry["kind"] = "agent";
          entry["text"] = parsed.text;
          m_services.events.record(folder, chat.id, std::move(entry));
        }
      }
      store::note_session_message(data, folder, chat.id, "idle");
      attempt.text = parsed.text.empty() && denial ? *denial : parsed.text;
      attempt.stop_reason = reply->stop_reason;
      // Cursor answers a model its plan doesn't include with a reply, not an error. A turn that
      // did nothing keeps the chat's session as it was, so the next attempt starts from there.
      if (*agent == records::HarnessId::Cursor && harness::acp::is_plan_limit_text(parsed.text)) {
        if (!snapshot::last_turn_has_tool_use(store::read_transcript(data, folder, chat.id)))
          store::update_session(data, folder, chat.id, [&](records::Session& changed) {
            if (changed.harness_session_id == chat.harness_session_id) return store::Save::No;
            changed.harness_session_id = chat.harness_session_id;
            return store::Save::Yes;
          });
        attempt.text = fmt::format("{}{} — {}", harness::acp::kPlanLimitPrefix, chat.model.value_or(""), parsed.text);
        attempt.is_error = true;
        attempt.kind = harness::TurnFailureKind::PlanLimit;
      }
    }
  }
  {
    std::lock_guard guard(log->mutex);
    // A turn whose records could not be written must not pass for a completed one.
    if (log->transcript_failed && !attempt.failure)
      attempt.failure = "The chat's transcript could not be written, so this turn was not saved.";
    attempt.done_sent = log->done_sent;
  }
  forget_agent_process(data, folder, chat.id);
  if (attempt.failure || attempt.is_error) flush_log_on_failure(m_services.events, folder, chat.id, *log, announce);
  if (announce) {
    m_services.turns.running_turn_attach(chat.id, nullptr);
    std::lock_guard guard(m_sinks_mutex);
    m_sinks.erase(chat.id);
  }
  return attempt;
}

}  // namespace lumo::turn
