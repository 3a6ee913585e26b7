/*
 * Checks what stopping a turn by voice does and reports, with a store in a temporary folder, a
 * fake clock and claims taken by the tests themselves. A test prepares the transcript, the queue
 * or a question card, claims a turn if it needs one, and then calls stop_turn. Where the turn
 * should end, the claim goes to a second thread that waits for the stop signal and ends the turn
 * while stop_turn is still waiting. The JSON that comes back is compared down to its sentences,
 * because the voice is told there what to say.
 */
#include "turn/VoiceStop.h"

#include "../platform/TurnTestSupport.h"
#include "AskFixture.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "turn/CardTexts.h"
#include "turn/FinishedTurns.h"
#include "turn/QuestionFlow.h"
#include "turn/StoreChatFacts.h"
#include "turn/TurnNeighbours.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>

namespace lumo::turn {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Expected in each full report, even when last_message is null; the short answer for a slow agent
// has no note.
constexpr std::string_view kNote =
    "last_message is the agent's last words before the stop — only if the user asks what it was doing; never say "
    "it on your own.";

class VoiceStopTest : public ::testing::Test {
 protected:
  VoiceStopTest() {
    std::filesystem::create_directories(folder);
    // The services hold neither the flow nor the cards, so this hook is how a stop reaches a
    // chat's question cards. Without it nothing would answer the card in NothingToStop.
    services.hooks.cancel_chat_questions_on_stop = [this](std::string_view sid) {
      flow.cancel_chat_questions_on_stop(sid);
    };
  }

  // A chat of the project in a workspace named `workspace` (none: the project folder itself).
  std::string new_chat(std::optional<std::string> workspace = std::nullopt) {
    // A chat left without a workspace is called "root" in the report; with one, the workspace's
    // name is used.
    records::Session chat = store::create_session(data, folder, "claude");
    if (workspace) {
      // The id is fixed, so two workspace chats in one test would share a single record.
      records::Workspace record{.id = "ws-1", .folder = folder, .name = *workspace, .directory = folder + "-ws",
                                .state = "active"};
      store::save_workspace(data, record);
      // This changes only the local copy; save_session has to store it before a stop can find the
      // workspace's name.
      chat.workspace_id = record.id;
      store::save_session(data, folder, chat);
    }
    return chat.id;
  }
  void append(std::string_view sid, Json entry) {
    store::append_transcript_entry(data, folder, sid, std::move(entry));
  }

  // The turn runner's part: the claimed turn ends once its stop signal fires.
  std::future<void> run_until_stopped(platform::TurnClaim claim) {
    // The claim is moved in and out again, hence the mutable lambda. The caller must keep the
    // future: one from std::async blocks in its destructor, so dropping it would wait right there
    // for a stop that has not been asked for yet. The hour is counted on the fake clock, which the
    // tests using this never advance, so the signal is what ends the wait.
    return std::async(std::launch::async, [this, claim = std::move(claim)]() mutable {
      (void)claim.turn->stop_signal.wait_until(clock, clock.mono_now() + 1h);
      (void)claims.end_running_turn(std::move(claim), platform::TakeQueue::Yes);
    });
  }

  // Without a chat the stop is for the active one, or for nothing if none is active.
  Json stop(const std::optional<std::string>& chat) { return stop_turn(services, folder, chat); }

  // The members below take references to earlier ones, so their order matters: the folder and the
  // clock come first and are destroyed last.
  lumo::testing::TempDir home;
  std::string folder = (home.path() / "proj").string();
  lumo::testing::CaptureLogger log;
  lumo::testing::FakeClock clock;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  lumo::testing::FakeAgentProcesses processes{clock};
  lumo::testing::KeptPids kept;
  lumo::testing::RecordingStalls stalls;
  FinishedTurns finished;
  platform::TurnRegistry turns{clock, log, processes, kept};
  platform::RequestQueue queue{turns, clock};
  platform::TurnClaims claims{turns, queue, clock, stalls, finished};
  PlainActiveChat active;
  lumo::testing::NoStoreEvents events;
  StoreChatFacts chat_facts{data, nullptr, events};
  lumo::testing::RecordingSurface surface;
  AskState cards;
  QuestionFlow flow{cards, surface, chat_facts, log};
  VoiceStopServices services{data, turns, claims, finished, &active, {}};
};

TEST_F(VoiceStopTest, NothingToStop) {
  // No chat given and none active.
  EXPECT_EQ(stop(std::nullopt), (Json{{"status", "Nothing is running right now."}}));
  // A chat without a running turn, but with a question card: the card is cancelled.
  const std::string sid = new_chat();
  // Asking blocks until the card is answered, so it needs a thread of its own.
  auto asked = std::async(std::launch::async, [&] {
    return flow.ask_user_questions(sid, records::JsonValue(lumo::testing::one_question("Which file?")));
  });
  // Stopping before the card exists would cancel nothing and leave the asking thread waiting.
  ASSERT_TRUE(lumo::testing::eventually([&] { return cards.card_count() == 1; }));
  active.activate_chat(folder, sid);
  EXPECT_EQ(stop(std::nullopt), (Json{{"status", "Nothing is running right now."}}));
  // The status does not mention the card, so its cancelling shows only here: the asker gets the
  // answer for a user's stop.
  EXPECT_EQ(asked.get().answer.get(), cancel_answer(kUserStopped));
  // An id that is no chat id names nothing.
  EXPECT_EQ(stop("../x"), (Json{{"status", "Nothing is running right now."}}));
}

TEST_F(VoiceStopTest, AStoppedTurnIsReportedWithWhatItChanged) {
  const std::string sid = new_chat("login-fix");
  append(sid, {{"kind", "user"}, {"text", "fix the login"}});
  // Five paths are recorded in the two entries, but login.ts comes twice, so the report counts 4
  // files. They are given by file name without folder, in order of first appearance; the sentence
  // names the first three and "changed" lists all four.
  append(sid, {{"kind", "files"}, {"files", Json::array({{{"path", "src/auth/login.ts"}}, {{"path", "src/a.ts"}}})}});
  // Only the text after the marker on the first line is expected as last_message; "Working." is
  // not.
  append(sid, {{"kind", "agent"}, {"text", "LUMO-SAY: Looking at the session code.\nWorking."}});
  append(sid, {{"kind", "files"}, {"files", Json::array({{{"path", "b.ts"}}, {{"path", "src/auth/login.ts"}},
                                                         {{"path", "c/d.ts"}}})}});
  platform::TurnClaim claim = claims.claim_chat_turn(sid, platform::kClaimTimeout);
  // Read before the claim is moved away, since the id is needed after the turn has ended.
  const std::uint64_t id = claim.turn->turn_id;
  auto runner = run_until_stopped(std::move(claim));

  const Json report = stop(sid);
  // Joined before the registry is checked, so that end_running_turn has returned by then.
  runner.get();
  EXPECT_EQ(report.dump(),
            (Json{{"status",
                   "Stopped. Tell the user in one short sentence that login-fix is stopped, and before that it had "
                   "changed 4 files, among them login.ts, a.ts, b.ts — nothing else."},
                  {"changed", {"login.ts", "a.ts", "b.ts", "d.ts"}},
                  {"last_message", "Looking at the session code."},
                  {"note", kNote}})
                .dump());
  // The stop stays on record under the turn's id even though the chat has no running turn any
  // more.
  EXPECT_TRUE(turns.turn_was_stopped(id));
  EXPECT_TRUE(turns.running_turn(sid) == nullptr);
  // The turn is over: a second stop finds nothing.
  EXPECT_EQ(stop(sid), (Json{{"status", "Nothing is running right now."}}));
}

TEST_F(VoiceStopTest, ATurnThatHadFinishedAndARequestPutBack) {
  const std::string sid = new_chat();
  active.activate_chat(folder, sid);
  append(sid, {{"kind", "user"}, {"text", "rename it"}});
  append(sid, {{"kind", "files"}, {"files", Json::array({{{"path", "x.txt"}}})}});
  platform::TurnClaim claim = claims.claim_chat_turn(sid, platform::kClaimTimeout);
  // A spoken request waits; the voice that asked for it is told it went back.
  (void)queue.enqueue_voice_request(sid, "and add tests", "Task: and add tests", 5);
  // Marks the turn complete while its claim is still held, so the stop meets a turn that is
  // registered but has nothing left to cut short. This must happen before the claim moves to the
  // runner.
  ASSERT_TRUE(turns.running_turn_complete(claim));
  auto runner = run_until_stopped(std::move(claim));

  const Json report = stop(std::nullopt);
  runner.get();
  // The sentence speaks of the finished turn and the returned request, and leaves the changed file
  // to the "changed" list.
  EXPECT_EQ(report["status"],
            "Stopped. Tell the user in one short sentence that root had already finished before the stop, so nothing "
            "was cut short; the queued request \"and add tests\" wasn't sent and is back in the message box — nothing "
            "else.");
  EXPECT_EQ(report["changed"], Json::array({"x.txt"}));
  // The transcript has no agent entry, so there are no last words to give.
  EXPECT_TRUE(report["last_message"].is_null());
  EXPECT_EQ(report["note"], kNote);
}

TEST_F(VoiceStopTest, AnAgentSlowToStopGetsTheShortAnswer) {
  const std::string sid = new_chat("login-fix");
  // This claim stays with the test instead of going to run_until_stopped, so nobody ends the turn
  // when the signal fires.
  platform::TurnClaim claim = claims.claim_chat_turn(sid, platform::kClaimTimeout);
  // The stop waits on the fake clock, so it runs on another thread while this one moves the time.
  auto report = std::async(std::launch::async, [&] { return stop(sid); });
  // The turn doesn't end: the fake clock runs past the 10 seconds.
  while (report.wait_for(1ms) != std::future_status::ready) clock.advance(1s);
  EXPECT_EQ(report.get(),
            (Json{{"status", "Stopped. Tell the user in one short sentence that login-fix is stopped — nothing else."}}));
  // The wait that ran out is noted as one stall of 10000 ms.
  EXPECT_EQ(stalls.events(), std::vector<std::string>{R"(agent stop_slow 10000 {"recovered":true})"});
  (void)claims.end_running_turn(std::move(claim), platform::TakeQueue::Yes);
}

}  // namespace
}  // namespace lumo::turn
