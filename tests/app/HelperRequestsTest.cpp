#include "app/HelperRequests.h"

#include "../voice/live/LiveRig.h"
#include "AppHandleStandIns.h"
#include "Eventually.h"
#include "HeadlessShellHome.h"
#include "NotchStandIn.h"
#include "TempDir.h"
#include "XDesktop.h"
#include "app/LiveVoiceRelay.h"
#include "app/QueueAnalytics.h"
#include "app/Restart.h"
#include "app/WindowEvents.h"
#include "app/WindowThread.h"
#include "backend/AnalyticsQueue.h"
#include "commands/HubHandOver.h"
#include "commands/ShellEventSink.h"
#include "harness/registry/OwnHelperCalls.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/SessionListCache.h"
#include "store/Transcript.h"
#include "surfaces/Attention.h"
#include "turn/QuestionFlow.h"
#include "turn/ReviewFlow.h"
#include "turn/TurnNeighbours.h"
#include "turn/WatchState.h"
#include "voice/delivery/ReviewBeforeSend.h"
#include "voice/tools/VoiceDelivery.h"
#include "workspace/GitRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::app {
namespace {

using Json = nlohmann::json;

class IdleAgentProcesses final : public platform::AgentProcesses {
 public:
  std::shared_ptr<platform::ProcessGroup> find_child_group(platform::Pid) override { return nullptr; }
  bool child_alive(platform::Pid) override { return false; }
  bool process_runs(platform::Pid) override { return false; }
  void send_ctrl_c_to_group(platform::Pid) override {}
  void stop_child_group(platform::Pid) override {}
};

class HelperRequestsTest : public ::testing::Test, protected testing::HeadlessShellHome {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_shell());
    app.emplace(App{*shell, runtime, window_thread, log, clock, restart, hub, notch.windows, notch.moves_on(*shell),
                    handle.last_state, handle.reveal});
    events.emplace(*shell);
    attention.emplace(surfaces::AttentionParts{.data = data,
                                               .git = git,
                                               .chats = chats,
                                               .runtime = runtime,
                                               .clock = clock,
                                               .log = log,
                                               .events = *events,
                                               .windows = no_windows});
    requests.emplace(*app, data, turns, *events, trust, analytics, voice_relay, *attention);
    // The question and Review windows' close, as the application's window events turn it.
    install_window_events(*app, window_services);
  }
  // The window jobs the requests queued use the app and its shell: they finish before either goes.
  void TearDown() override {
    remove_window_events(*app);
    requests.reset();
    window_thread.close();
  }

  // No event loop runs here: like the app's command and flow threads, the test's threads wait for
  // the window jobs they queue, so a window is opened or shown by the time the call that asked
  // for it returns.
  NoWindowThreadOwner window_thread_owner;
  WindowThread window_thread{window_thread_owner, log};
  RestartRequest restart;
  commands::HubHandOver hub;
  testing::NotchStandIn notch{clock, log, data};
  testing::AppHandleStandIns handle{clock, log, data};
  IdleAgentProcesses processes;
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{clock, log, processes, kept};
  harness::HelperTrust trust{clock};
  // No live voice runs: the cards' notes and relays to it are dropped.
  voice::live::GeminiSession gemini;
  voice::live::VoiceRegistry voices{gemini};
  voice::live::NoSpeechDrops no_drops;
  voice::live::NoVoiceReconciler no_reconciler;
  voice::live::VoiceRelays relays{
      {.session = gemini, .turns = turns, .clock = clock, .drops = no_drops, .voices = no_reconciler}};
  turn::NoActiveChatView no_active_chat;
  LiveVoiceRelay voice_relay{voices, relays, data, no_active_chat, no_reconciler};
  backend::NoAnalyticsSender analytics_sender;
  backend::AnalyticsQueue analytics_queue{data, analytics_sender};
  AppAnalytics analytics{analytics_queue};
  std::optional<App> app;
  std::optional<commands::ShellEventSink> events;
  workspace::GitRunner git{clock, log};
  store::SessionListCache chats{std::chrono::milliseconds(100), nullptr};
  surfaces::NoAttentionWindows no_windows;
  std::optional<surfaces::AttentionMap> attention;
  std::optional<HelperRequests> requests;
  // The question and Review windows' close, as the application's window events turn it.
  struct RequestWindows final : NoWindowEventServices {
    std::optional<HelperRequests>& requests;
    explicit RequestWindows(std::optional<HelperRequests>& r) : requests(r) {}
    bool ask_close_requested() override { return requests->questions().ask_window_close_requested(); }
    bool review_close_requested() override { return requests->reviews().review_window_close_requested(); }
  } window_services{requests};
};

TEST_F(HelperRequestsTest, ClosingTheQuestionWindowMinimisesItsCardAndNeverCancelsIt) {
  turn::QuestionFlow& flow = requests->questions();
  const Json question = {{"questions", Json::array({Json{{"question", "Ship it?"},
                                                         {"options", Json::array({Json{{"label", "Yes"}}})}}})}};
  auto asked = std::async(std::launch::async,
                          [&] { return flow.ask_user_questions("chat-a", records::JsonValue(question)); });
  // A check that fails below still lets the asker go: its card is answered as cancelled.
  struct AnswerLeftCards {
    turn::QuestionFlow& flow;
    ~AnswerLeftCards() { flow.cancel_all_for_quit(); }
  } answer_left_cards{flow};
  ASSERT_TRUE(testing::eventually(
      [&] { return shell->has_window("ask") && flow.cards().current_card().has_value(); }));

  // The close is kept back: the window stays (hidden) and the card waits, minimised.
  const Result<void> closed = shell->close_window("ask");
  ASSERT_TRUE(closed.has_value()) << closed.error().message();
  EXPECT_TRUE(shell->has_window("ask"));
  EXPECT_FALSE(flow.cards().current_card().has_value());
  EXPECT_EQ(flow.cards().card_count(), 1u);
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  // Reopened, it is still answerable.
  ASSERT_TRUE(flow.reopen_question_window("chat-a").has_value());
  auto card = flow.cards().current_card();
  ASSERT_TRUE(card.has_value());
  const std::uint64_t id = card->request.get()["ask_id"].get<std::uint64_t>();
  ASSERT_TRUE(flow.ask_submit(records::JsonValue(
      Json{{"ask_id", id}, {"answers", Json::array({Json{{"selected", Json::array({"Yes"})}}})}})));
  turn::AskOutcome outcome = asked.get();
  ASSERT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.answer.get()["answers"][0]["selected"][0], "Yes");

  // With no card current the window closes as asked.
  ASSERT_TRUE(testing::eventually([&] { return !flow.cards().current_card().has_value(); }));
  ASSERT_TRUE(shell->close_window("ask").has_value());
  EXPECT_FALSE(shell->has_window("ask"));
  // And it stays closed: no window job left over from the card brings it back.
  ASSERT_TRUE(window_thread.run_on_window_thread("settle", [] { return Result<void>{}; }).result.has_value());
  EXPECT_FALSE(shell->has_window("ask"));
}

// A card shown and answered is recorded with the time the user took, to a tenth of a second; a
// card answered by voice says so, and is timed from when it was last shown.
TEST_F(HelperRequestsTest, AnAnsweredQuestionIsTimedFromWhenItWasShown) {
  turn::QuestionFlow& flow = requests->questions();
  const Json question = {{"questions", Json::array({Json{{"question", "Ship it?"},
                                                         {"header", "Permission"},
                                                         {"options", Json::array({Json{{"label", "Yes"}}})}}})}};
  struct Case {
    bool voice;
    std::chrono::milliseconds took;
    std::string answered;
  };
  for (const Case& c : {Case{false, std::chrono::milliseconds(12'340), R"({"via":"click","secs":12.3})"},
                        Case{true, std::chrono::milliseconds(2'050), R"({"via":"voice","secs":2.1})"}}) {
    const auto shown_count = [&] {
      std::size_t count = 0;
      for (const backend::AnalyticsEvent& event : analytics_queue.queued()) count += event.name == "shown";
      return count;
    };
    const std::size_t shown_before = shown_count();
    auto asked = std::async(std::launch::async,
                            [&] { return flow.ask_user_questions("chat-a", records::JsonValue(question)); });
    ASSERT_TRUE(testing::eventually([&] { return flow.cards().current_card().has_value(); }));
    const std::uint64_t id = flow.cards().current_card()->request.get()["ask_id"].get<std::uint64_t>();
    // The card is shown, and its timing starts, on the flow's own thread.
    ASSERT_TRUE(testing::eventually([&] { return shown_count() > shown_before; }));
    clock.advance(c.took);
    Json answer = {{"ask_id", id}, {"answers", Json::array({Json{{"selected", Json::array({"Yes"})}}})}};
    if (c.voice) answer["voice"] = true;
    ASSERT_TRUE(flow.ask_submit(records::JsonValue(answer)));
    ASSERT_TRUE(asked.get().answered);
    std::vector<std::string> queued;
    for (const backend::AnalyticsEvent& event : analytics_queue.queued())
      if (event.name == "shown" || event.name == "ask_answered") queued.push_back(event.name + " " + event.props);
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(queued[queued.size() - 2], R"(shown {"what":"question","questions":1,"permission":true})");
    EXPECT_EQ(queued.back(), "ask_answered " + c.answered) << (c.voice ? "by voice" : "by click");
  }
}

// A card put before the user lists its chat as waiting (for a permission, by the card's header)
// and tells the windows; the answer takes it off again.
TEST_F(HelperRequestsTest, ACardsChatWaitsForTheUserUntilItIsAnswered) {
  const std::string project = (home.path() / "shop").string();
  std::filesystem::create_directories(project);
  records::Session chat;
  chat.id = "chat-a";
  chat.folder = project;
  chat.harness = "claude";
  store::save_session(data, project, chat);
  std::mutex mutex;
  std::vector<Json> told;
  shell->listen("lumo://attention", [&](const shell::Event& event) {
    std::lock_guard lock(mutex);
    told.push_back(Json::parse(event.payload.text));
  });
  turn::QuestionFlow& flow = requests->questions();
  const Json question = {{"questions", Json::array({Json{{"question", "Run the tests?"}, {"header", "Permission"}}})}};
  auto asked = std::async(std::launch::async,
                          [&] { return flow.ask_user_questions("chat-a", records::JsonValue(question)); });
  struct AnswerLeftCards {
    turn::QuestionFlow& flow;
    ~AnswerLeftCards() { flow.cancel_all_for_quit(); }
  } answer_left_cards{flow};
  ASSERT_TRUE(testing::eventually([&] { return flow.cards().current_card().has_value(); }));
  EXPECT_EQ(attention->refresh_attention({project}), std::vector<std::string>{"chat-a"});
  const std::uint64_t id = flow.cards().current_card()->request.get()["ask_id"].get<std::uint64_t>();
  ASSERT_TRUE(flow.ask_submit(records::JsonValue(
      Json{{"ask_id", id}, {"answers", Json::array({Json{{"selected", Json::array({"Yes"})}}})}})));
  ASSERT_TRUE(asked.get().answered);
  EXPECT_TRUE(attention->refresh_attention({project}).empty());
  std::lock_guard lock(mutex);
  EXPECT_EQ(told, (std::vector<Json>{Json{{"fold", project}, {"sid", "chat-a"}, {"need", true}},
                                     Json{{"fold", project}, {"sid", "chat-a"}, {"need", false}}}));
}

// The Review window's decision is recorded in the application's analytics.
TEST_F(HelperRequestsTest, AReviewDecisionReachesTheAnalyticsQueue) {
  requests->reviews().send_reviewed_request(false, "  ", std::nullopt);
  std::vector<std::string> queued;
  for (const backend::AnalyticsEvent& event : analytics_queue.queued()) queued.push_back(event.name + " " + event.props);
  EXPECT_EQ(queued, std::vector<std::string>{R"(review {"approved":false,"edited":false})"});
}

// A spoken request held for review opens the application's Review window; the window's decision
// (the body of review_submit) lets it go on, closes the window and removes the saved review.
TEST_F(HelperRequestsTest, ASpokenRequestWaitsInTheReviewWindowUntilTheUserApprovesIt) {
  const std::string project = (home.path() / "shop").string();
  std::filesystem::create_directories(project);
  // No chat but the request's own: a redirect could not be opened.
  struct Sides final : voice::delivery::ReviewChats, voice::delivery::ReviewVoice {
    std::optional<std::string> active_chat() override { return std::nullopt; }
    Result<voice::delivery::OpenedChat> open_chat(std::string_view) override {
      return Error("Lumo can't open another chat here");
    }
    void answer_tool(nlohmann::ordered_json answer) override { answers.push_back(std::move(answer)); }
    void tell_voice(std::string text) override { told.push_back(std::move(text)); }
    std::vector<nlohmann::ordered_json> answers;
    std::vector<std::string> told;
  } sides;
  std::vector<nlohmann::ordered_json>& answers = sides.answers;
  std::vector<std::string>& told = sides.told;
  voice::delivery::ReviewParts parts{data, requests->reviews(), &turns, nullptr, log, sides, sides};
  voice::delivery::ReviewRequest request;
  request.text = "Add a search box to the shop page";
  request.folder = project;
  request.target = "chat-a";
  request.voice_key = "chat-a";
  request.voice_has_own_chat = true;
  auto review = std::async(std::launch::async, [&] { return voice::delivery::review_voice_request(parts, request); });

  ASSERT_TRUE(testing::eventually([&] { return shell->has_window("review"); }));
  const std::filesystem::path saved = home.path() / ".lumo" / "pending-review.json";
  EXPECT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(requests->review().instruction(), std::optional<std::string>("Add a search box to the shop page"));
  requests->reviews().send_reviewed_request(true, "Add a search box to the shop page header", std::nullopt);

  ASSERT_EQ(review.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(review.get(), voice::delivery::ReviewEnd::Approved);
  EXPECT_EQ(request.text, "Add a search box to the shop page header");
  EXPECT_TRUE(request.reviewed);
  EXPECT_TRUE(testing::eventually([&] { return !shell->has_window("review"); }));
  EXPECT_FALSE(std::filesystem::exists(saved));
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_TRUE(told.empty());
}

// A voice whose spoken requests wait in the application's Review window while the settings ask
// for a review first. A request the test leaves waiting is cancelled before the voice goes.
class ReviewedVoice {
 public:
  ReviewedVoice(turn::ReviewFlow& reviews, const platform::TurnRegistry& turns)
      : m_reviews(reviews), m_review{.flow = reviews, .turns = &turns} {
    rig.write_config(nlohmann::ordered_json{{"review_before_send", true}});
    rig.delivery.review = &m_review;
    store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
    rig.open_voices({voice});
    rig.send_mode = "sent";
  }
  ~ReviewedVoice() {
    if (m_reviews.state().instruction()) m_reviews.send_reviewed_request(false, "", std::nullopt);
  }
  std::vector<turn::TypedRequest> sent() {
    std::lock_guard guard(rig.sent_mutex);
    return rig.sent;
  }
  std::vector<std::string> relays() {
    std::vector<std::string> texts;
    std::lock_guard lock(rig.session.pending_relays.lock);
    for (const voice::live::PendingRelay& relay : rig.session.pending_relays.value) texts.push_back(relay.text);
    return texts;
  }

  voice::live::LiveRig rig;
  voice::live::VoiceContext voice = rig.context("sid-1", std::string("sid-1"));

 private:
  turn::ReviewFlow& m_reviews;
  voice::delivery::DeliveryReview m_review;
};

// With review on, the voice's send_claude waits in the application's Review window: the call is
// answered at once with nothing sent, and only the approval (edited here) sends the request,
// marked reviewed; the voice then hears of it as a message, not a second answer.
TEST_F(HelperRequestsTest, ASpokenRequestWithReviewOnGoesOnceTheUserApprovesItInTheReviewWindow) {
  ReviewedVoice reviewed(requests->reviews(), turns);
  voice::live::LiveRig& rig = reviewed.rig;
  rig.tools.dispatch_voice_tool_call(reviewed.voice, "send_claude", "c1",
                                     nlohmann::ordered_json{{"instruction", "Add a search box"}, {"target", "sid-1"}});
  const std::map<std::string, std::string> answers = rig.tool_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers.at("c1").find("Not sent yet"), std::string::npos) << answers.at("c1");
  ASSERT_TRUE(testing::eventually([&] { return shell->has_window("review"); }));
  EXPECT_EQ(requests->review().instruction(), std::optional<std::string>("Add a search box"));
  EXPECT_TRUE(reviewed.sent().empty());

  requests->reviews().send_reviewed_request(true, "Add a search box to the header", std::nullopt);
  ASSERT_TRUE(testing::eventually([&] { return rig.windows.of("lumo://voice-state").size() == 2; }));
  const std::vector<turn::TypedRequest> sent = reviewed.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "Add a search box to the header");
  {
    std::lock_guard guard(rig.sent_mutex);
    EXPECT_NE(rig.sent_tasks[0].find("[Request — reviewed by the user]\nAdd a search box to the header"),
              std::string::npos)
        << rig.sent_tasks[0];
  }
  std::string posted;
  int answered = 0;
  for (const voice::live::VoiceOutbound& out : rig.posted()) {
    if (out.tool_response) ++answered;
    posted += out.payload;
  }
  EXPECT_NE(posted.find("The user approved the request in the Review window."), std::string::npos) << posted;
  EXPECT_EQ(answered, 0);
  EXPECT_TRUE(testing::eventually([&] { return !shell->has_window("review"); }));
}

// Cancelled in the Review window, the spoken request goes nowhere and the voice is told.
TEST_F(HelperRequestsTest, ASpokenRequestCancelledInTheReviewWindowIsNotSent) {
  ReviewedVoice reviewed(requests->reviews(), turns);
  voice::live::LiveRig& rig = reviewed.rig;
  rig.tools.dispatch_voice_tool_call(reviewed.voice, "send_claude", "c1",
                                     nlohmann::ordered_json{{"instruction", "Delete the old pages"}, {"target", "sid-1"}});
  ASSERT_EQ(rig.tool_answers(1).size(), 1u);
  ASSERT_TRUE(testing::eventually([&] { return requests->review().instruction().has_value(); }));

  requests->reviews().send_reviewed_request(false, "", std::nullopt);
  ASSERT_TRUE(testing::eventually([&] { return !reviewed.relays().empty(); }));
  EXPECT_EQ(reviewed.relays(), std::vector<std::string>{std::string(voice::delivery::kReviewCancelledText)});
  EXPECT_TRUE(reviewed.sent().empty());
  EXPECT_TRUE(rig.windows.of("lumo://voice-state").empty());
}

// The windows' active chat, as the chat list would hold it.
class FixedActiveChat final : public turn::ActiveChat {
 public:
  explicit FixedActiveChat(std::string sid) : m_sid(std::move(sid)) {}
  std::optional<std::string> active_chat_id() override { return m_sid; }
  void activate_chat(std::string_view, std::string_view sid) override { m_sid = std::string(sid); }
  void clear_active_chat() override { m_sid.reset(); }

 private:
  std::optional<std::string> m_sid;
};

// An agent's screenshot request, through the watch on the project's request folder: the screen
// is captured into the project's screenshots, noted in the active chat and copied where the
// chat's agent works, and the answer names the copies.
TEST_F(HelperRequestsTest, AHelperScreenshotIsCapturedNotedAndCopiedForTheAgent) {
  auto x = testing::XDesktop::start(testing::XDesktopOptions{640, 480, false, std::nullopt, true});
  if (!x) GTEST_SKIP() << x.error().message();
  ASSERT_TRUE((*x)->open_window(testing::TestWindow{{100, 100, 50, 40}, "red", "LumoRed", 0xFF0000}));
  testing::TempDir project;
  const std::string folder = project.path().string();
  const records::Session chat = store::create_session(data, folder, "claude");
  FixedActiveChat active(chat.id);
  requests->set_active_chat(active);
  requests->watch().activate_project_folder(folder);
  const std::filesystem::path req = *data.project_data_dir(folder) / "req";
  testing::write_text(req / "shot.json.tmp", R"({"type":"screenshot"})");
  std::filesystem::rename(req / "shot.json.tmp", req / "shot.json");

  const std::filesystem::path answer_file = req / "shot.answer.json";
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(answer_file); }, std::chrono::seconds(20)));
  const Json answer = Json::parse(testing::read_text(answer_file));
  ASSERT_TRUE(answer.contains("paths")) << answer.dump();
  ASSERT_EQ(answer["paths"].size(), 1u);
  const std::filesystem::path copy = answer["paths"][0].get<std::string>();
  EXPECT_EQ(copy.parent_path(), project.path() / ".lumo-uploads" / "screenshots");
  const std::string png = testing::read_text(copy);
  EXPECT_EQ(png.substr(1, 3), "PNG");

  const auto entries = store::read_transcript(data, folder, chat.id);
  ASSERT_FALSE(entries.empty());
  const auto& entry = entries.back();
  EXPECT_EQ(entry["kind"], "screenshot");
  ASSERT_EQ(entry["paths"].size(), 1u);
  const std::filesystem::path saved = entry["paths"][0].get<std::string>();
  EXPECT_EQ(saved.parent_path(), *data.project_data_dir(folder) / "screenshots");
  EXPECT_EQ(testing::read_text(saved), png);
}

}  // namespace
}  // namespace lumo::app
