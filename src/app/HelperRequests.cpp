#include "app/HelperRequests.h"

#include "app/AuxWindows.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "chains/ChainJobs.h"
#include "harness/HelperTools.h"
#include "platform/DataFolder.h"
#include "platform/ProcessInfo.h"
#include "shell/Shell.h"
#include "store/EventSink.h"
#include "turn/AskState.h"
#include "turn/QuestionFlow.h"
#include "turn/RequestBridge.h"
#include "turn/ReviewState.h"
#include "turn/StoreChatFacts.h"
#include "turn/WatchState.h"

#include <nlohmann/json.hpp>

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
    ShellAskSurface(App& app, store::EventSink& events) : m_app(app), m_events(events) {}
    Result<void> open_ask_window() override { return show_aux_window(m_app, "ask", false); }
    bool ask_window_exists() override { return m_app.shell.has_window("ask"); }
    void hide_ask_window() override { (void)m_app.shell.hide_window("ask"); }
    void broadcast(std::string_view event, const records::JsonValue& payload) override {
      m_events.broadcast(event, payload.dump());
    }
    // FIXME: the live voice is not built yet; its notes are dropped until it is.
    void tell_voice(const std::optional<std::string>&, std::string_view) override {}

   private:
    App& m_app;
    store::EventSink& m_events;
  };

  Parts(App& app, const platform::DataFolder& data, platform::TurnRegistry& turns, store::EventSink& events,
        harness::HelperTrust& trust)
      : app(app),
        data(data),
        surface(app, events),
        chats(data, &turns, events),
        flow(cards, surface, chats, app.log),
        own(trust, home_text(data), harness::helper_exe_path(platform::current_program_path(), app.log)),
        bridge(flow, chats, own, app.clock, app.log),
        watch(data, bridge, app.clock.wall_now(), app.log),
        jobs(chains::LoopServices{data, app.clock, app.log, &events, nullptr}) {
    bridge.set_jobs(jobs);
  }

  App& app;
  const platform::DataFolder& data;
  ShellAskSurface surface;
  turn::StoreChatFacts chats;
  turn::AskState cards;
  turn::QuestionFlow flow;
  turn::TrustedHelperCheck own;
  turn::RequestBridge bridge;
  turn::WatchState watch;
  chains::ChainJobs jobs;
  turn::ReviewState review;
  // The "ask" window's close guard is set; the shell may be gone once stop has taken it off.
  bool close_guarded = true;
};

HelperRequests::HelperRequests(App& app, const platform::DataFolder& data, platform::TurnRegistry& turns,
                               store::EventSink& events, harness::HelperTrust& trust)
    : m_parts(std::make_unique<Parts>(app, data, turns, events, trust)) {
  // Closing the question window minimises its card instead of cancelling it.
  turn::QuestionFlow& flow = m_parts->flow;
  app.shell.set_close_guard("ask", [&flow] { return flow.ask_window_close_requested(); });
}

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

turn::WatchState& HelperRequests::watch() {
  return m_parts->watch;
}

void HelperRequests::start() {
  // FIXME: the project the user opens becomes the active one once opening projects is built;
  // until then the project used last is.
  nlohmann::ordered_json config = m_parts->data.read_config();
  auto recent = config.find("recent_projects");
  if (recent == config.end() || !recent->is_array() || recent->empty()) return;
  if (const std::string* folder = base::string_member((*recent)[0], "folder"))
    m_parts->watch.activate_project_folder(*folder);
}

void HelperRequests::stop() {
  // The application stops this before it ends the shell, and the destructor stops it again.
  if (std::exchange(m_parts->close_guarded, false)) m_parts->app.shell.set_close_guard("ask", {});
  m_parts->watch.stop();
  m_parts->bridge.stop();
}

}  // namespace lumo::app
