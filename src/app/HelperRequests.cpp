#include "app/HelperRequests.h"

#include "app/AuxWindows.h"
#include "app/LiveVoiceRelay.h"
#include "app/QueueAnalytics.h"
#include "app/WindowThread.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "chains/ChainJobs.h"
#include "chains/ChainRunner.h"
#include "commands/ScreenCommands.h"
#include "harness/claude/ClaudeTurn.h"
#include "harness/registry/HelperTools.h"
#include "platform/AgentFiles.h"
#include "platform/DataFolder.h"
#include "platform/ProcessInfo.h"
#include "platform/Settings.h"
#include "shell/Shell.h"
#include "snapshot/RouteCandidates.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/EventSink.h"
#include "turn/AskState.h"
#include "turn/ChatRelay.h"
#include "turn/QuestionFlow.h"
#include "turn/RequestBridge.h"
#include "turn/RequestSending.h"
#include "turn/RestoredReview.h"
#include "turn/ReviewFlow.h"
#include "turn/ReviewState.h"
#include "turn/StoreChatFacts.h"
#include "turn/TurnNeighbours.h"
#include "turn/WatchState.h"
#include "voice/live/SpokenRequestTexts.h"
#include "voice/routing/SessionNames.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <utility>

namespace lumo::app {

namespace {

std::string home_text(const platform::DataFolder& data) {
  return data.home() ? data.home()->string() : std::string();
}

}  // namespace

struct HelperRequests::Parts {
  // The question window and the events, through the shell.
  class ShellAskSurface final : public turn::AskSurface {
   public:
    ShellAskSurface(App& app, const platform::DataFolder& data, store::EventSink& events, turn::WatchState& watch,
                    LiveVoiceRelay& voice)
        : m_app(app), m_data(data), m_events(events), m_watch(watch), m_voice(voice) {}
    Result<void> open_ask_window() override { return show_aux_window(m_app, "ask", false); }
    bool ask_window_exists() override { return m_app.shell.has_window("ask"); }
    // A window that is not open needs no hiding.
    void hide_ask_window() override { (void)m_app.shell.hide_window("ask"); }
    void broadcast(std::string_view event, const records::JsonValue& payload) override {
      m_events.broadcast(event, payload.dump());
    }
    void emit_to_ask_window(std::string_view event, const records::JsonValue& payload) override {
      m_app.shell.emit_to("ask", event, shell::JsonText{payload.dump()});
    }
    void tell_voice(const std::optional<std::string>& sid, std::string_view text) override {
      m_voice.tell_voice(sid, text);
    }
    // A card's note goes the way of every relay about a chat; a card whose chat no project holds
    // is told of in the active project.
    void relay_card_note(const std::optional<std::string>& folder, const std::optional<std::string>& sid,
                         std::string_view text) override {
      std::string project = folder ? *folder : m_watch.active_folder().value_or(std::string());
      turn::queue_relay_for_chat(m_data, m_voice, turn::RelayRequest{std::move(project), sid, true, std::string(text), {}});
    }

   private:
    App& m_app;
    const platform::DataFolder& m_data;
    store::EventSink& m_events;
    turn::WatchState& m_watch;
    LiveVoiceRelay& m_voice;
  };

  // The Review window through the shell; approved requests that nobody waits for go to their
  // chat through the typed requests' road.
  class ShellReview final : public turn::ReviewSurface, public turn::ReviewSends {
   public:
    ShellReview(App& app, const platform::DataFolder& data) : m_app(app), m_data(data) {}
    Result<void> open_review_window() override { return show_aux_window(m_app, "review", false); }
    void show_review_text(std::string_view text) override {
      m_app.shell.emit_to("review", "review://text", shell::JsonText{nlohmann::ordered_json(std::string(text)).dump()});
    }
    void close_review_window() override {
      if (!m_app.shell.has_window("review")) return;
      App& app = m_app;
      WindowAnswer answer = app.window_thread.run_on_window_thread(
          "close_review_window", [&app] { return app.shell.close_window("review"); });
      // A window that is not open needs no closing.
      if (answer.run_here) (void)app.shell.close_window("review");
    }
    std::optional<std::string> folder_of_chat(std::string_view sid) override {
      return store::find_session_in_any_project(m_data, sid);
    }
    Result<void> send_reviewed(std::string_view folder, const std::optional<std::string>& sid, std::string text,
                               std::vector<std::string> attachments) override {
      if (!sender) return Error("Lumo can't send requests yet.");
      turn::TypedRequest request{std::string(folder), std::move(text), std::move(attachments), false, std::nullopt, sid};
      // The chat may be gone since the request was put up for review: then it goes to the
      // project's active chat rather than nowhere.
      if (sid && !store::load_session(m_data, folder, *sid)) request.sid.reset();
      TRY(sender->send_typed_request(request));
      return {};
    }
    void send_restored(turn::RestoredReview review) override {
      if (!sender) {
        m_app.log.line("[lumo] restored review: Lumo can't send requests yet \u2014 not sent");
        return;
      }
      // As for a typed one: a chat gone since goes to the project's active chat.
      if (review.sid && !store::load_session(m_data, review.folder, *review.sid)) review.sid.reset();
      std::string task = voice::live::build_agent_task_prompt(review.conversation, review.text, review.screenshots,
                                                              review.attached, true);
      task += turn::kReopenedNote;
      turn::run_restored_review(sender->runner(), review.folder, review.sid, review.text, std::move(task));
    }
    turn::RequestSender* sender = nullptr;

   private:
    App& m_app;
    const platform::DataFolder& m_data;
  };

  // The helper's loops and hand-overs go to the chains; its screenshots are taken here, where the
  // screen, the windows' events and the active chat meet.
  class AppHelperJobs final : public chains::ChainJobs {
   public:
    AppHelperJobs(chains::LoopServices loops, const platform::DataFolder& data, base::Clock& clock,
                  store::EventSink& events, turn::StoreChatFacts& chats, AppAnalytics& analytics)
        : ChainJobs(loops), m_data(data), m_clock(clock), m_events(events), m_chats(chats), m_analytics(analytics) {}

    // Captures the screen into the project's screenshots, notes them in the active chat (the
    // project's transcript without one) and copies them where the chat's agent works: the
    // copies' paths, or {"error": why}.
    records::JsonValue screenshot_request(std::string_view folder) override {
      const platform::ScreenshotServices services = commands::screenshot_services(m_analytics.queue);
      auto paths =
          platform::capture_screenshot(m_data, folder, platform::screenshot_all_displays_setting(m_data), services);
      if (!paths) return records::JsonValue(nlohmann::ordered_json{{"error", paths.error().message()}});
      m_events.broadcast("lumo://screen-flash", "null");
      std::optional<records::Session> chat;
      if (turn::ActiveChat* active = active_chat.load())
        if (auto sid = active->active_chat_id()) chat = store::load_session(m_data, folder, *sid);
      m_chats.record_chat_event(folder, chat ? chat->id : std::string(),
                                records::JsonValue(nlohmann::ordered_json{{"kind", "screenshot"}, {"paths", *paths}}));
      const std::filesystem::path work =
          chat ? store::chat_work_folder(m_data, folder, *chat) : std::filesystem::path(folder);
      return records::JsonValue(
          nlohmann::ordered_json{{"paths", platform::ensure_uploads_dir(work, *paths, m_clock)}});
    }

    // The windows' active chat, once the turns' wiring has made it.
    std::atomic<turn::ActiveChat*> active_chat{nullptr};

   private:
    const platform::DataFolder& m_data;
    base::Clock& m_clock;
    store::EventSink& m_events;
    turn::StoreChatFacts& m_chats;
    AppAnalytics& m_analytics;
  };

  Parts(App& app, const platform::DataFolder& data, platform::TurnRegistry& turns, store::EventSink& events,
        harness::HelperTrust& trust, AppAnalytics& analytics, LiveVoiceRelay& voice, turn::ChatAttention& attention)
      : app(app),
        data(data),
        surface(app, data, events, watch, voice),
        chats(data, &turns, events,
              [this] {
                const harness::ClaudeDriver* driver = claude.load();
                return driver && driver->auto_mode_unavailable();
              },
              {},
              [this](std::string_view answer, const std::optional<std::string>& card_sid) {
                turn::ActiveChat* active = jobs.active_chat.load();
                const std::optional<std::string> current = active ? active->active_chat_id() : std::nullopt;
                return voice::routing::answer_with_session_name(answer, card_sid,
                                                                snapshot::route_candidates(this->data, current));
              }),
        flow(cards, surface, chats, app.log, &analytics.recorder, &attention),
        own(trust, home_text(data), harness::helper_exe_path(platform::current_program_path(), app.log)),
        bridge(flow, chats, own, app.clock, app.log),
        watch(data, bridge, app.clock.wall_now(), app.log),
        jobs(chains::LoopServices{data, app.clock, app.log, &events, &analytics.recorder}, data, app.clock, events,
             chats, analytics),
        review_window(app, data),
        reviews(review, review_window, review_window, analytics.recorder, data, &turns, nullptr, app.log) {
    bridge.set_jobs(jobs);
  }

  App& app;
  const platform::DataFolder& data;
  // Set once the turns' wiring is made; read by the plan approvals' cards.
  std::atomic<const harness::ClaudeDriver*> claude{nullptr};
  ShellAskSurface surface;
  turn::StoreChatFacts chats;
  turn::AskState cards;
  turn::QuestionFlow flow;
  turn::TrustedHelperCheck own;
  turn::RequestBridge bridge;
  turn::WatchState watch;
  AppHelperJobs jobs;
  turn::ReviewState review;
  ShellReview review_window;
  turn::ReviewFlow reviews;
};

HelperRequests::HelperRequests(App& app, const platform::DataFolder& data, platform::TurnRegistry& turns,
                               store::EventSink& events, harness::HelperTrust& trust, AppAnalytics& analytics,
                               LiveVoiceRelay& voice, turn::ChatAttention& attention)
    : m_parts(std::make_unique<Parts>(app, data, turns, events, trust, analytics, voice, attention)) {}

HelperRequests::~HelperRequests() {
  stop();
}

turn::QuestionFlow& HelperRequests::questions() {
  return m_parts->flow;
}

turn::OwnToolCheck& HelperRequests::own_tools() {
  return m_parts->own;
}

turn::ReviewState& HelperRequests::review() {
  return m_parts->review;
}

turn::ReviewFlow& HelperRequests::reviews() {
  return m_parts->reviews;
}

void HelperRequests::set_chains(chains::ChainRunner& chains) {
  m_parts->jobs.set_chains(chains);
  m_parts->chats.set_chain_plans(chains);
}

void HelperRequests::set_active_chat(turn::ActiveChat& active) {
  m_parts->jobs.active_chat.store(&active);
}

void HelperRequests::set_claude(const harness::ClaudeDriver& claude) {
  m_parts->claude.store(&claude);
}

void HelperRequests::set_sender(turn::RequestSender& sender) {
  m_parts->review_window.sender = &sender;
}

turn::WatchState& HelperRequests::watch() {
  return m_parts->watch;
}

void HelperRequests::start() {
  // FIXME: the project the user opens becomes the active one once opening projects is built;
  // until then the project used last is.
  const platform::Settings settings = platform::read_settings(m_parts->data);
  const nlohmann::ordered_json* recent = &settings.recent_projects.get();
  if (!recent->is_array() || recent->empty()) return;
  if (const std::string* folder = base::string_member((*recent)[0], "folder"))
    m_parts->watch.activate_project_folder(*folder);
}

void HelperRequests::stop() {
  // The application stops this before it ends the shell, and the destructor stops it again.
  m_parts->watch.stop();
  m_parts->bridge.stop();
  // An approved request being sent ends with its turn, before the turns' road goes away.
  m_parts->reviews.join();
  m_parts->review_window.sender = nullptr;
}

}  // namespace lumo::app
