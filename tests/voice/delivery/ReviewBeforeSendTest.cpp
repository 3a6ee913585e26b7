/*
 * Runs the review of a voice request against a scripted window. Each review works on a background
 * thread; the test waits until the window was asked to open, answers through the ReviewFlow, and
 * reads the returned ReviewEnd. The fixture plays both the chat lookup and the voice, so what the
 * review says or opens lands in plain vectors. Flow, review and test share one ReviewState, data
 * folder and TurnWorld, which lets a test compare the state in memory, pending-review.json and the
 * caller's own request. finish() is the ordering point: results written into the request are read
 * only after it returns.
 */
#include "voice/delivery/ReviewBeforeSend.h"

#include "../../platform/TurnTestSupport.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "turn/ReviewFlow.h"
#include "turn/TurnNeighbours.h"
#include "voice/live/SpokenRequests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace lumo::voice::delivery {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The Review window as the flow sees it: it opens (or fails to), and says so to the test.
class TestReviewWindow final : public turn::ReviewSurface, public turn::ReviewSends {
 public:
  // The opening is counted and announced before the failure is returned, so wait_opens() also
  // wakes for a window that cannot open.
  Result<void> open_review_window() override {
    std::lock_guard guard(mutex);
    ++opens;
    opened.notify_all();
    if (fails) return Error("no display to show it on");
    return {};
  }
  void show_review_text(std::string_view) override {}
  void close_review_window() override {}
  std::optional<std::string> folder_of_chat(std::string_view) override { return std::nullopt; }
  // This and send_restored() append to the same list, so an empty `sent` shows that the flow used
  // neither way of sending.
  Result<void> send_reviewed(std::string_view, const std::optional<std::string>&, std::string text,
                             std::vector<std::string>) override {
    std::lock_guard guard(mutex);
    sent.push_back(std::move(text));
    return {};
  }
  void send_restored(turn::RestoredReview review) override {
    std::lock_guard guard(mutex);
    sent.push_back(std::move(review.text));
  }
  // Waits until the window has been asked to open `count` times (the limit only keeps a broken
  // test from hanging).
  bool wait_opens(int count) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so an opening that came before the wait is not
    // missed. `opens` is never reset: a second review in the same test has to wait for 2, not for
    // 1.
    return opened.wait_for(lock, std::chrono::seconds(60), [&] { return opens >= count; });
  }

  std::mutex mutex;
  std::condition_variable opened;
  int opens = 0;
  bool fails = false;
  std::vector<std::string> sent;
};

class ReviewBeforeSendTest : public ::testing::Test, public ReviewChats, public ReviewVoice {
 protected:
  // The members are built before this body runs, so `project` already names a folder under the
  // temporary home.
  ReviewBeforeSendTest() { std::filesystem::create_directories(project); }

  std::optional<std::string> active_chat() override { return "active-chat"; }
  // The sid is noted before the failure, so a lookup that finds nothing still counts as one opened
  // project.
  Result<OpenedChat> open_chat(std::string_view sid) override {
    std::lock_guard guard(mutex);
    opened_projects.emplace_back(sid);
    if (sid == "gone-chat") return Error("no project holds the chat");
    return OpenedChat{"/projects/other", std::string(sid), "Other chat"};
  }
  void answer_tool(Json answer) override {
    std::lock_guard guard(mutex);
    answers.push_back(std::move(answer));
  }
  void tell_voice(std::string text) override {
    std::lock_guard guard(mutex);
    told.push_back(std::move(text));
  }

  // The fixture is handed over twice, once for each of the two interfaces it implements.
  ReviewParts parts() {
    return ReviewParts{
        data,
        flow,
        &world.turns,
        nullptr,
        log,
        *this,
        *this};
  }
  // The base case is a voice with its own chat whose target is that same chat. Tests change single
  // fields from here, so a changed default would shift what several of them prove.
  ReviewRequest request_for(std::string text) {
    ReviewRequest request;
    request.text = std::move(text);
    request.convo = {"User: the login page is broken"};
    request.shots = {"/tmp/shot.png"};
    request.attach = {"/tmp/notes.md"};
    request.folder = project.string();
    request.target = "chat-1";
    request.voice_key = "chat-1";
    request.voice_has_own_chat = true;
    return request;
  }
  // Runs the review of `request` on a thread of its own, as the delivery does.
  std::future<ReviewEnd> start(ReviewRequest& request) {
    // The request is captured by reference because the review writes the approved text, target and
    // folder back into it. It must therefore outlive the future: tests declare it first, and a
    // future from std::async waits for its thread when destroyed.
    return std::async(std::launch::async, [this, &request] { return review_voice_request(parts(), request); });
  }
  static ReviewEnd finish(std::future<ReviewEnd>& review) {
    // The limit only reports a review that hangs; get() still blocks until it ends. get() also
    // uses the future up, so each review can be finished once.
    EXPECT_EQ(review.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return review.get();
  }
  std::filesystem::path pending_file() const { return *data.root() / "pending-review.json"; }
  // A missing file gives nullopt, which keeps "no saved review" apart from a saved one with odd
  // content.
  std::optional<Json> pending() const {
    std::ifstream in(pending_file());
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  }

  // Members are built in this order: the data folder needs home, clock and log, and the flow needs
  // the state, window, data, world and log above it. Moving one below its user would hand out an
  // object that is not built yet.
  lumo::testing::TempDir home;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  std::filesystem::path project = home.path() / "app";
  lumo::testing::TurnWorld world{clock};
  turn::ReviewState state;
  TestReviewWindow window;
  platform::NoAnalytics analytics;
  turn::ReviewFlow flow{state, window, window, analytics, data, &world.turns, nullptr, log};
  // Guards the three vectors below, which the review's thread fills through the overrides above.
  std::mutex mutex;
  std::vector<Json> answers;
  std::vector<std::string> told;
  std::vector<std::string> opened_projects;
};

TEST_F(ReviewBeforeSendTest, AnEditedApprovalGoesOnReviewedAndTheSavedReviewGoes) {
  ReviewRequest request = request_for("Fix the login page");
  request.leading_note = "Switched to Codex.";
  auto review = start(request);
  // The checks below read the tool answer and the saved file with no further wait, so both have to
  // be in place before the window is asked to open.
  ASSERT_TRUE(window.wait_opens(1));

  // While it waits: the voice knows nothing went out, and the request survives a restart.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0]["status"].get<std::string>(),
              StartsWith("Switched to Codex. Not sent yet — the Review window is open so the user can check the "
                         "request first"));
  const std::optional<Json> saved = pending();
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["instruction"], "Fix the login page");
  EXPECT_EQ((*saved)["convo"], Json::array({"User: the login page is broken"}));
  EXPECT_EQ(state.owner(), "chat-1");

  // No chat is picked here, so only the text changes: the target stays chat-1 and open_chat() is
  // not called.
  flow.send_reviewed_request(true, "Fix the login page and its redirect", std::nullopt);
  EXPECT_EQ(finish(review), ReviewEnd::Approved);
  EXPECT_EQ(request.text, "Fix the login page and its redirect");
  EXPECT_TRUE(request.reviewed);
  EXPECT_EQ(request.target, std::optional<std::string>("chat-1"));
  EXPECT_TRUE(opened_projects.empty());
  EXPECT_FALSE(std::filesystem::exists(pending_file()));
  EXPECT_TRUE(told.empty());
  // The delivery sends it on; the flow does not send it a second time.
  EXPECT_TRUE(window.sent.empty());
}

TEST_F(ReviewBeforeSendTest, AChatPickedInTheWindowBecomesTheTarget) {
  struct Case {
    const char* picked;
    std::optional<std::string> target;
    std::optional<std::string> label;
    bool opens_project;
  };
  // Picking the chat that is already the target needs no lookup. other-chat is looked up and
  // brings its own folder and label. gone-chat is looked up too, but the failure costs only the
  // redirect: the request is still approved, for chat-1 in its first folder.
  const std::vector<Case> cases = {
      {"chat-1", "chat-1", std::nullopt, false},
      {"other-chat", "other-chat", "Other chat (chosen in the review window)", true},
      {"gone-chat", "chat-1", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    opened_projects.clear();
    ReviewRequest request = request_for("Fix it");
    // The count runs on over the loop, so each round waits for one more than it found: the second
    // starts at 1 and waits for 2.
    const int opens = window.opens;
    auto review = start(request);
    ASSERT_TRUE(window.wait_opens(opens + 1));
    flow.send_reviewed_request(true, "Fix it", std::string(c.picked));
    EXPECT_EQ(finish(review), ReviewEnd::Approved);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.route_label, c.label);
    EXPECT_EQ(opened_projects.size(), c.opens_project ? 1u : 0u);
    // Only a redirect that worked sets a label, so the label also tells which folder to expect.
    EXPECT_EQ(request.folder, c.label ? "/projects/other" : project.string());
  }
  EXPECT_THAT(log.lines(), ::testing::Contains("[gemini] review redirect: no project holds the chat"));
}

TEST_F(ReviewBeforeSendTest, ACancelIsToldToTheVoiceUnlessTheVoiceGaveIt) {
  ReviewRequest by_window = request_for("Fix it");
  by_window.new_chat_note = "A new chat was opened for this.";
  auto review = start(by_window);
  ASSERT_TRUE(window.wait_opens(1));
  // The user cancels in the window, which the voice cannot know, so it has to be told. The
  // new-chat note adds the second sentence: the chat opened for this request stays although
  // nothing was sent.
  flow.send_reviewed_request(false, "", std::nullopt);
  EXPECT_EQ(finish(review), ReviewEnd::Cancelled);
  EXPECT_EQ(told, std::vector<std::string>{std::string(kReviewCancelledText) + std::string(kNewChatStaysOpen)});
  EXPECT_FALSE(std::filesystem::exists(pending_file()));

  told.clear();
  ReviewRequest by_voice = request_for("Fix it");
  auto spoken = start(by_voice);
  ASSERT_TRUE(window.wait_opens(2));
  // Here the cancel came from the voice itself, so telling it again would only repeat its own
  // action. `told` was cleared above so that the first cancel does not hide a repeat.
  EXPECT_TRUE(flow.answer_review_by_voice("cancel", std::nullopt).has_value());
  EXPECT_EQ(finish(spoken), ReviewEnd::Cancelled);
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(window.sent.empty());
}

// A request the user never saw in the window is not theirs to have approved.
TEST_F(ReviewBeforeSendTest, ARequestWhoseWindowCannotOpenIsNotSent) {
  // Set before the review's thread starts, so that thread is sure to see it.
  window.fails = true;
  ReviewRequest request = request_for("Delete the old migrations");
  auto review = start(request);
  EXPECT_EQ(finish(review), ReviewEnd::Cancelled);
  EXPECT_FALSE(request.reviewed);
  EXPECT_EQ(request.text, "Delete the old migrations");
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] open review window: no display to show it on"));
  EXPECT_EQ(told, std::vector<std::string>{std::string(kReviewNotOpenedText)});
  EXPECT_FALSE(std::filesystem::exists(pending_file()));
  // The review must leave the state as well as the disk. An entry left behind would let the
  // approval below send a request that nobody saw.
  EXPECT_TRUE(state.get().get().is_null());

  // A late approval finds nothing to send.
  flow.send_reviewed_request(true, "Delete the old migrations", std::nullopt);
  // The flow is joined before `sent` is read, so that an empty list does not just mean a send
  // still on its way.
  flow.join();
  EXPECT_TRUE(window.sent.empty());
}

TEST_F(ReviewBeforeSendTest, ARequestANewerOneReplacesIsNotSentAndTheNewerKeepsItsSavedReview) {
  ReviewRequest first = request_for("Fix the login page");
  auto first_review = start(first);
  ASSERT_TRUE(window.wait_opens(1));
  ReviewRequest second = request_for("Fix the sign-up page");
  auto second_review = start(second);
  ASSERT_TRUE(window.wait_opens(2));

  // The file is read only after the first review has ended. That proves its cleanup did not delete
  // the saved review, which by then belongs to the second request.
  EXPECT_EQ(finish(first_review), ReviewEnd::Cancelled);
  EXPECT_FALSE(first.reviewed);
  EXPECT_EQ(told, std::vector<std::string>{std::string(kReviewReplacedText)});
  const std::optional<Json> saved = pending();
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["instruction"], "Fix the sign-up page");
  EXPECT_EQ(state.instruction(), std::optional<std::string>("Fix the sign-up page"));

  flow.send_reviewed_request(true, "Fix the sign-up page", std::nullopt);
  EXPECT_EQ(finish(second_review), ReviewEnd::Approved);
  EXPECT_EQ(second.text, "Fix the sign-up page");
  EXPECT_FALSE(std::filesystem::exists(pending_file()));
  EXPECT_EQ(told.size(), 1u);
}

TEST_F(ReviewBeforeSendTest, TheRecordSaysWhetherTheRequestJoinsTheRunningTurn) {
  // The claim is kept in a local for the whole test, so that chat-1 counts as busy in each check
  // below that names it as the target.
  auto turn = world.claims.claim_chat_turn("chat-1", platform::kClaimTimeout).turn;
  const ReviewParts review_parts = parts();
  ReviewRequest request = request_for("Fix it");

  Json record = review_record(review_parts, request);
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so comparing the key list also fixes the order in which
  // the record is written.
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"instruction", "convo", "shots", "attach", "destination", "folder",
                                            "may_join", "delivery"}));
  EXPECT_EQ(record["delivery"], "queue");
  EXPECT_EQ(record["destination"]["target"]["sid"], "chat-1");

  // A running turn alone gives "queue"; once it has a control that can take the text, the same
  // request gives "steer".
  world.turns.running_turn_set_control("chat-1", [](std::string_view, bool) { return true; });
  EXPECT_EQ(review_record(review_parts, request)["delivery"], "steer");

  // Each condition is switched off alone and then restored: a voice over several chats, or one
  // without its own chat, gets no may_join key at all, rather than false.
  request.several_chats = true;
  EXPECT_FALSE(review_record(review_parts, request).contains("may_join"));
  request.several_chats = false;
  request.voice_has_own_chat = false;
  EXPECT_FALSE(review_record(review_parts, request).contains("may_join"));

  // Without a target the active chat is the request's chat; no turn runs there.
  request.voice_has_own_chat = true;
  // The fixture's active-chat steps in for the missing target. Nothing runs there, so joining is
  // allowed but there is no delivery to name.
  request.target.reset();
  record = review_record(review_parts, request);
  EXPECT_EQ(record["may_join"], true);
  EXPECT_FALSE(record.contains("delivery"));
}

TEST_F(ReviewBeforeSendTest, TheOneVoiceHearsWhichChatTheRequestWaitsFor) {
  ASSERT_TRUE(data.write_config_value("voice_mega", true).has_value());
  ReviewRequest request = request_for("Fix it");
  request.several_chats = true;
  request.new_chat_note = "A new chat was opened for this.";
  request.language = "hi";
  auto review = start(request);
  ASSERT_TRUE(window.wait_opens(1));
  flow.send_reviewed_request(true, "Fix it", std::nullopt);
  EXPECT_EQ(finish(review), ReviewEnd::Approved);
  ASSERT_EQ(answers.size(), 1u);
  // The answer is compared as a whole, so it also shows that the request's language is passed on.
  // The "app" in the name matches the last part of the project folder.
  EXPECT_EQ(answers[0], live::in_review_answer("root in app", "hi"));
}

}  // namespace
}  // namespace lumo::voice::delivery
