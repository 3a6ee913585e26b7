/*
 * Drives a ReviewFlow with a ReviewState, a DataFolder in a temporary directory and one recording
 * fake that plays both the window and the sender. In most tests a JSON record goes into the state,
 * either through set_waiting with a ReviewReply or through set with nobody waiting, and then a
 * decision comes by click, by voice or by closing the window. With a reply, the decision lands
 * there and the flow sends nothing itself. Without one the flow does the sending, and the tests
 * call join before they read what was sent. The last tests cover the pending-review file: its age
 * limit, its restore into the state and its removal.
 */
#include "turn/ReviewFlow.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "turn/TurnNeighbours.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace lumo::turn {
namespace {

using Json = nlohmann::ordered_json;
using lumo::testing::FailsWith;
using lumo::testing::HasValue;

// One send_reviewed call with its own copies of the arguments, so that a test can compare the
// whole call with one equality check.
struct SentReview {
  std::string folder;
  std::optional<std::string> sid;
  std::string text;
  std::vector<std::string> attachments;
  bool operator==(const SentReview&) const = default;
};

// Implements both interfaces that ReviewFlow takes as separate arguments, which is why the fixture
// hands the same object over twice. The methods that record lock the mutex, but the tests read the
// vectors without it. Whoever looks at sent or restored must therefore call flow.join() first.
class RecordingReviewWindow final : public ReviewSurface, public ReviewSends {
 public:
  Result<void> open_review_window() override {
    std::lock_guard guard(mutex);
    ++opens;
    return {};
  }
  void show_review_text(std::string_view text) override {
    std::lock_guard guard(mutex);
    texts.emplace_back(text);
  }
  void close_review_window() override {
    std::lock_guard guard(mutex);
    ++closes;
  }
  // Knows a single chat. An empty answer for other ids lets a test pick a chat that no project
  // holds, which makes the flow fall back on the folder and chat in the record. No lock is needed,
  // as no member is touched.
  std::optional<std::string> folder_of_chat(std::string_view sid) override {
    if (sid == "other-chat") return std::string("/projects/other");
    return std::nullopt;
  }
  Result<void> send_reviewed(std::string_view folder, const std::optional<std::string>& sid, std::string text,
                             std::vector<std::string> attachments) override {
    std::lock_guard guard(mutex);
    sent.push_back(SentReview{std::string(folder), sid, std::move(text), std::move(attachments)});
    return {};
  }
  void send_restored(RestoredReview review) override {
    std::lock_guard guard(mutex);
    restored.push_back(std::move(review));
  }

  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<SentReview> sent;
  std::vector<RestoredReview> restored;
  int opens = 0;
  int closes = 0;
};

class ReviewFlowTest : public ::testing::Test {
 protected:
  // A request the voice delivery put into the window for the chat "chat-1" of /projects/app.
  static Json waiting_record(bool restored = false) {
    // The 3 among the shots is not a path. The expected sends hold only the strings, so an entry
    // of another type has to be skipped without spoiling the rest of the request.
    Json record = {{"instruction", "Fix the login bug"},
                   {"folder", "/projects/app"},
                   {"destination",
                    {{"target", {{"sid", "chat-1"}, {"project", "app"}, {"workspace", "root"}, {"title", "Login"}}}}},
                   {"may_join", true},
                   {"shots", Json::array({"/tmp/shot.png", 3})},
                   {"attach", Json::array({"/tmp/notes.md"})}};
    // The mark picks the way out when nobody waits: a record with it goes through send_restored,
    // one without it through send_reviewed.
    if (restored) record["restored"] = true;
    return record;
  }
  // Makes the data folder first, because an ofstream does not create missing directories and would
  // just fail to open without a word.
  std::filesystem::path pending_file() {
    std::filesystem::create_directories(*data.root());
    return *data.root() / "pending-review.json";
  }
  // Stores the record together with a reply, as a delivery that still waits does, and returns the
  // reply so that the test can read the decision from it. Tests in which nobody waits call
  // state.set instead.
  std::shared_ptr<ReviewReply> wait_for_decision(Json record) {
    auto reply = std::make_shared<ReviewReply>();
    state.set_waiting(records::JsonValue(std::move(record)), reply);
    return reply;
  }

  // The order of these members matters. The data folder is built from home and log, and flow from
  // nearly everything above it. Destruction runs backwards, so flow goes first while the objects
  // it was given still exist, and the temporary directory goes last.
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  ReviewState state;
  RecordingReviewWindow window;
  platform::NoAnalytics analytics;
  ReviewFlow flow{state, window, window, analytics, data, nullptr, nullptr, log};
};

TEST_F(ReviewFlowTest, TheWaitingDeliveryGetsTheWindowsDecisionAndTheWindowEmpties) {
  // The content plays no part here. The file only has to exist, so that its removal by the
  // decision can be seen.
  std::ofstream(pending_file()) << "{}";
  auto reply = wait_for_decision(waiting_record());
  // A picked chat of nothing but spaces counts as no pick: the decision below carries nullopt, not
  // the blank string.
  flow.send_reviewed_request(true, "Fix the login bug today", std::string("  "));
  EXPECT_EQ(reply->try_recv(), (ReviewDecision{true, "Fix the login bug today", std::nullopt}));
  EXPECT_TRUE(state.get().get().is_null());
  EXPECT_FALSE(std::filesystem::exists(pending_file()));
  EXPECT_EQ(window.closes, 1);
  // Work still under way could add a send later, so the empty list proves something only after
  // join.
  flow.join();
  EXPECT_TRUE(window.sent.empty());

  // A second decision finds nothing: it only clears again.
  flow.send_reviewed_request(true, "again", std::nullopt);
  flow.join();
  EXPECT_TRUE(window.sent.empty());
}

// Closing the window counts as a refusal: the reply gets false with an empty text, and the state
// is emptied as after a click. The call returns true both with a request waiting and, at the end,
// with none left.
TEST_F(ReviewFlowTest, ClosingTheWindowCancelsTheWaitingRequest) {
  auto reply = wait_for_decision(waiting_record());
  EXPECT_TRUE(flow.review_window_close_requested());
  EXPECT_EQ(reply->try_recv(), (ReviewDecision{false, "", std::nullopt}));
  EXPECT_TRUE(state.get().get().is_null());
  // The window is closing already; the flow doesn't close it again.
  EXPECT_EQ(window.closes, 0);
  EXPECT_TRUE(flow.review_window_close_requested());
}

// The records go in through set, so there is no reply and the flow must send by itself. Folder and
// chat change together: "other-chat" is known to folder_of_chat and replaces both, while "gone" is
// unknown and replaces neither.
TEST_F(ReviewFlowTest, AnApprovedRequestNobodyWaitsForIsSentToItsChat) {
  struct Case {
    const char* name;
    // False in all four rows, so they take the send_reviewed path. Records with the mark have the
    // next test.
    bool restored;
    std::optional<std::string> picked;
    std::string text;
    SentReview expected;
  };
  // A typed request has one list of attachments: the shots come first, then the attached files.
  const std::vector<std::string> files = {"/tmp/shot.png", "/tmp/notes.md"};
  const Case cases[] = {
      {"its delivery gave up", false, std::nullopt, "Fix it", {"/projects/app", "chat-1", "Fix it", files}},
      {"an empty approval sends the request as it waited", false, std::nullopt, "  ",
       {"/projects/app", "chat-1", "Fix the login bug", files}},
      {"the user picked another chat", false, std::string("other-chat"), "Fix it",
       {"/projects/other", "other-chat", "Fix it", files}},
      {"a picked chat no project holds keeps the request's own", false, std::string("gone"), "Fix it",
       {"/projects/app", "chat-1", "Fix it", files}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one window, so the send of the row before must go or the count of one would
    // fail.
    window.sent.clear();
    state.set(records::JsonValue(waiting_record(c.restored)));
    flow.send_reviewed_request(true, c.text, c.picked);
    flow.join();
    ASSERT_EQ(window.sent.size(), 1u);
    EXPECT_EQ(window.sent[0], c.expected);
  }
}

// After a restart nobody waits for the request: it runs as the voice turn it was meant to be, with
// the conversation, screenshots and files that came with it, in the chat the user picked when a
// project holds that chat.
TEST_F(ReviewFlowTest, ARequestApprovedAfterARestartGoesOnAsAVoiceTurn) {
  // Shots and attached files stay in separate lists here, unlike in send_reviewed, which gets them
  // joined. The blank text of the first row again falls back on the record's instruction.
  const struct {
    std::optional<std::string> picked;
    std::string text;
    RestoredReview expected;
  } rows[] = {
      {std::nullopt, " ", {"/projects/app", "chat-1", "Fix the login bug", {"User: the login fails"}, {"/tmp/shot.png"},
                           {"/tmp/notes.md"}}},
      {std::string("other-chat"), "Fix it",
       {"/projects/other", "other-chat", "Fix it", {"User: the login fails"}, {"/tmp/shot.png"}, {"/tmp/notes.md"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    window.restored.clear();
    Json record = waiting_record(true);
    // The 7 is dropped like the number among the shots: the expected conversation holds just the
    // one string.
    record["convo"] = Json::array({"User: the login fails", 7});
    state.set(records::JsonValue(std::move(record)));
    flow.send_reviewed_request(true, row.text, row.picked);
    flow.join();
    ASSERT_EQ(window.restored.size(), 1u);
    EXPECT_EQ(window.restored[0], row.expected);
    EXPECT_TRUE(window.sent.empty()) << "not as a typed request";
  }
}

TEST_F(ReviewFlowTest, WithoutAWaitingDeliveryACancelOrARecordWithoutFolderSendsNothing) {
  state.set(records::JsonValue(waiting_record(true)));
  // Nobody holds a reply and the answer is no, so there is neither a decision to deliver nor a
  // request to send.
  flow.send_reviewed_request(false, "", std::nullopt);
  Json no_folder = waiting_record(true);
  // Without a folder there is no project to run in, so even an approval ends in a log line instead
  // of a send.
  no_folder.erase("folder");
  state.set(records::JsonValue(no_folder));
  flow.send_reviewed_request(true, "Fix it", std::nullopt);
  flow.join();
  EXPECT_TRUE(window.sent.empty());
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] restored review: no folder — not sent"));
}

TEST_F(ReviewFlowTest, TheVoicesDecisions) {
  // With no record in the state even a valid decision word is an error.
  EXPECT_THAT(flow.answer_review_by_voice("approve", std::nullopt), FailsWith("No Review window is open."));

  // This one reply lives through two failed calls and an edit. None of them may settle it, which
  // the empty try_recv after the edit shows.
  auto reply = wait_for_decision(waiting_record());
  EXPECT_THAT(flow.answer_review_by_voice("ok", std::nullopt),
              FailsWith("unknown decision \"ok\" — use approve, cancel or edit"));
  // The decision word is trimmed and its case ignored, so " Change " is taken as an edit. The
  // error is then about the text, since a blank one counts as missing.
  EXPECT_THAT(flow.answer_review_by_voice(" Change ", std::string("  ")),
              FailsWith("edit needs the whole revised request as text"));
  // An edit trims the text, puts it into the state and shows it in the window. The request goes on
  // waiting, so voice_decided must stay false.
  EXPECT_THAT(flow.answer_review_by_voice("edit", std::string(" Fix the signup bug ")),
              HasValue(std::string("The Review window now reads: \"Fix the signup bug\". Read the change back "
                                   "briefly and ask whether to send it.")));
  EXPECT_EQ(state.instruction(), "Fix the signup bug");
  EXPECT_EQ(window.texts, std::vector<std::string>{"Fix the signup bug"});
  EXPECT_FALSE(reply->try_recv().has_value());
  EXPECT_FALSE(state.voice_decided());

  // Approved without a text: the window's (edited) instruction goes out.
  EXPECT_THAT(flow.answer_review_by_voice(" Send ", std::nullopt),
              HasValue(std::string("Approved — sent to the agent, it's working on it. Tell the user briefly. You have "
                                   "NO result yet. Results arrive only as a message from Lumo. Until then never say "
                                   "it's done or describe an outcome; if asked, say the agent is still working.")));
  EXPECT_EQ(reply->try_recv(), (ReviewDecision{true, "Fix the signup bug", std::nullopt}));
  EXPECT_TRUE(state.voice_decided());

  // A new waiting request clears voice_decided, which the approval above had set. Otherwise this
  // request would look as if the voice had already settled it.
  reply = wait_for_decision(waiting_record());
  EXPECT_FALSE(state.voice_decided());
  // The wildcard accepts whatever is returned, as the decision is what counts here: a text that
  // comes with an approval is trimmed and wins over the instruction in the record.
  EXPECT_THAT(flow.answer_review_by_voice("yes", std::string("  Fix both bugs ")), ::testing::_);
  EXPECT_EQ(reply->try_recv(), (ReviewDecision{true, "Fix both bugs", std::nullopt}));

  reply = wait_for_decision(waiting_record());
  EXPECT_THAT(flow.answer_review_by_voice("DISCARD", std::nullopt),
              HasValue(std::string("Cancelled — nothing was sent. Tell the user briefly.")));
  // A cancel carries no text, although the record has an instruction.
  EXPECT_EQ(reply->try_recv(), (ReviewDecision{false, "", std::nullopt}));
}

// The place is put together from the target's project, workspace and title. A record without a
// destination loses the whole bracket, and its instruction is trimmed, so "  Go  " reads "Go".
TEST_F(ReviewFlowTest, ThePendingNoteSaysWhereTheRequestWillRun) {
  // Begins with the quote that closes the instruction, so both expected notes can end in this same
  // string.
  const std::string tail =
      "\". Tell them briefly it's ready to review. They can approve it ('send it'), cancel it, or change it — by "
      "click or by voice: when they say so, call answer_review (decision approve / cancel / edit; for a change pass "
      "the whole revised request as text). Never decide for them. You'll be told if they click.";
  EXPECT_EQ(review_pending_note(records::JsonValue(waiting_record())),
            "Not sent yet — the Review window is open so the user can check the request first (it will run in app · "
            "root · \"Login\"). It reads: \"Fix the login bug" +
                tail);
  EXPECT_EQ(review_pending_note(records::JsonValue(Json{{"instruction", "  Go  "}})),
            "Not sent yet — the Review window is open so the user can check the request first. It reads: \"Go" + tail);
}

// The file's write time is fixed and the clock moved, so age_ms is the age the flow sees. The
// limit itself still counts as recent; one second more and the file is neither restored nor kept.
// A file from the future or one that does not parse is passed over but stays on disk.
TEST(ReviewRestoreTest, ASavedRequestComesBackMarkedRestoredWhileAtMostSevenDaysOld) {
  constexpr std::uint64_t kSaved = 1'760'000'000'000;
  const std::string record = R"({"instruction":"Fix the login bug","folder":"/projects/app"})";
  struct Case {
    const char* name;
    std::string text;
    std::int64_t age_ms;
    bool restored;
    bool kept;
  } cases[] = {
      {"exactly seven days old", record, kPendingReviewMaxAgeMs, true, true},
      {"a second older than that", record, kPendingReviewMaxAgeMs + 1000, false, false},
      {"saved in the future", record, -1000, false, true},
      {"not JSON", "{not json", 1000, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::testing::TempDir home;
    lumo::testing::CaptureLogger log;
    // The age can be negative, so the sum is done in signed numbers: with -1000 the clock reads
    // 1,759,999,999,000, one second before the file was saved.
    lumo::testing::FakeClock clock(static_cast<std::uint64_t>(static_cast<std::int64_t>(kSaved) + c.age_ms));
    platform::DataFolder data{home.path(), clock, log};
    std::filesystem::create_directories(*data.root());
    const std::filesystem::path file = *data.root() / "pending-review.json";
    std::ofstream(file) << c.text;
    // Must follow the write, which stamps the file with the real time. The conversion is needed
    // because file times use a clock of their own.
    std::filesystem::last_write_time(
        file, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                  std::chrono::milliseconds(kSaved))));
    ReviewState state;
    RecordingReviewWindow window;
    platform::NoAnalytics analytics;
    ReviewFlow flow{state, window, window, analytics, data, nullptr, nullptr, log};

    flow.restore_pending_review();
    if (c.restored) {
      EXPECT_EQ(state.get().get(), Json::parse(R"({"instruction":"Fix the login bug","folder":"/projects/app",
                                                  "restored":true})"));
      EXPECT_EQ(window.opens, 1);
    } else {
      EXPECT_TRUE(state.get().get().is_null());
      EXPECT_EQ(window.opens, 0);
    }
    EXPECT_EQ(std::filesystem::exists(file), c.kept);
  }
}

// The file is written compact into a data folder made for it, read back as it is (any JSON; only
// the restore needs an object), and removed quietly, also when it is gone already.
TEST(ReviewRestoreTest, ThePendingReviewFileIsMadeWithItsFolderAndRemovedQuietly) {
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  lumo::testing::FakeClock clock(1'760'000'000'000);
  platform::DataFolder data{home.path() / "new-home", clock, log};
  ASSERT_FALSE(std::filesystem::exists(home.path() / "new-home"));
  // The path can be worked out before any folder exists; asking for it needs no file.
  EXPECT_EQ(pending_review_path(data), home.path() / "new-home" / ".lumo" / "pending-review.json");
  write_pending_review(data, records::JsonValue(Json{{"instruction", "Ship it"}, {"n", 1}}));
  const std::filesystem::path file = *pending_review_path(data);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"instruction":"Ship it","n":1})");
  // The writes stamp the file with the real time; the clock reads them as a second old (the
  // second write below is later than this moment, and a file from the future is never read).
  clock.set_wall(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count()) +
                 1000);
  auto read = read_recent_pending_review(data);
  // Stops the test here if nothing was read, as the next line dereferences the optional.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->get(), (Json{{"instruction", "Ship it"}, {"n", 1}}));
  write_pending_review(data, records::JsonValue(Json::array({1, 2})));
  ASSERT_TRUE(read_recent_pending_review(data));
  EXPECT_EQ(read_recent_pending_review(data)->get(), Json::array({1, 2}));
  remove_pending_review(data);
  EXPECT_FALSE(std::filesystem::exists(file));
  remove_pending_review(data);
  EXPECT_FALSE(read_recent_pending_review(data));
  // Without a home there is no data folder and so no path. Callers must check the optional before
  // they use it.
  EXPECT_FALSE(pending_review_path(platform::DataFolder{std::nullopt, clock, log}));
}

}  // namespace
}  // namespace lumo::turn
