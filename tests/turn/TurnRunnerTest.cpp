// A typed request's whole turn with the real Claude Code: the chat's worktree, the checkpoint, the
// agent's edit, the session events in order and in the live buffer, the transcript, the reply
// markers, `lumo://turn-finished`; and the turns that end otherwise: the agent killed, a stop,
// a chat id that no longer loads, a transcript that cannot be written.
#include "TurnFixture.h"

#include "turn/InterruptedTurns.h"
#include "turn/RequestDecoration.h"

#include <csignal>
#include <thread>

namespace lumo::turn::test {
namespace {

class TurnRunnerTest : public TurnFixture {
 public:
  // Runs the turn on a thread of its own, as the command's worker would.
  void start(std::string sid, std::string request) {
    m_thread = std::thread([this, sid = std::move(sid), request = std::move(request)] {
      TurnReply reply = runner->start_turn(project.string(), sid, request, true, true, std::nullopt, {});
      std::lock_guard guard(m_mutex);
      m_reply = std::move(reply);
    });
  }
  TurnReply finish() {
    m_thread.join();
    std::lock_guard guard(m_mutex);
    return *m_reply;
  }
  ~TurnRunnerTest() override {
    if (m_thread.joinable()) m_thread.join();
  }

  std::vector<std::string> kinds(const std::vector<Json>& entries) {
    std::vector<std::string> found;
    for (const Json& entry : entries) found.push_back(entry.value("kind", ""));
    return found;
  }

 private:
  std::mutex m_mutex;
  std::optional<TurnReply> m_reply;
  std::thread m_thread;
};

TEST_F(TurnRunnerTest, ATypedRequestRunsOneTurnEndToEnd) {
  serve(R"({"side":"Notes title","steps":[
    {"delay_ms":1500,"text":"I'll write the notes.","tool":{"name":"Write","id":"toolu_n1","input":{"file_path":"{CWD}/notes.txt","content":"first note\n"}}},
    {"text":"Wrote notes.txt with one note.\nLUMO-ABOUT: Keeping project notes\n**LUMO-SAY:** Wrote the notes file"}]})");
  const records::Session made = make_chat();
  start(made.id, "Write the notes.");

  // A window that opens mid-turn gets what the turn sent so far, numbered.
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));
  // The turn's start and its checkpoint come before the agent's work; the start with its time, so
  // that the window can tell how long the agent works.
  const auto mid_turn = live.session_live(made.id);
  ASSERT_GE(mid_turn.size(), 2u);
  EXPECT_EQ(mid_turn[0].get()["kind"], "checkpoint");
  EXPECT_EQ(mid_turn[1].get()["kind"], "working");
  EXPECT_TRUE(mid_turn[1].get()["since"].is_number_unsigned());
  TurnReply reply = finish();

  ASSERT_FALSE(reply.failure) << *reply.failure;
  EXPECT_EQ(reply.text, "Wrote notes.txt with one note.");
  EXPECT_FALSE(reply.is_error);
  EXPECT_EQ(harness::claude_test::read_all(worktree / "notes.txt"), "first note\n");
  EXPECT_FALSE(fs::exists(project / "notes.txt"));

  // The agent got the user's words with the about request after them.
  const std::vector<Json> requests = model_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.front().dump().find(Json(std::string("Write the notes.\n\n") + std::string(kAboutRequest)).dump().substr(1, 60)),
            std::string::npos);

  // Session events in the order sent, numbered, ending the turn once.
  const std::vector<Json> sent = windows.session_events();
  std::uint64_t last_seq = 0;
  for (const Json& event : sent) {
    ASSERT_TRUE(event.contains("seq")) << event.dump();
    EXPECT_GT(event["seq"].get<std::uint64_t>(), last_seq);
    last_seq = event["seq"].get<std::uint64_t>();
  }
  const std::vector<std::string> sent_kinds = kinds(sent);
  ASSERT_GE(sent_kinds.size(), 2u);
  EXPECT_EQ(sent_kinds[0], "checkpoint");
  EXPECT_EQ(sent_kinds[1], "working");
  EXPECT_EQ(std::count(sent_kinds.begin(), sent_kinds.end(), "turn_done"), 1);
  EXPECT_NE(std::find(sent_kinds.begin(), sent_kinds.end(), "tool"), sent_kinds.end());
  EXPECT_NE(std::find(sent_kinds.begin(), sent_kinds.end(), "files"), sent_kinds.end());
  EXPECT_TRUE(live.session_live(made.id).empty());
  // The changed file is told on, relative to the chat's work folder, for the spoken names.
  {
    std::lock_guard guard(follow_ups.mutex);
    EXPECT_EQ(follow_ups.changed, std::vector<std::string>{worktree.string() + " notes.txt"});
  }

  // The transcript: the request as typed, the tool call, the reply without its marker lines, the
  // changed file.
  const std::vector<Json> entries = transcript(made.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front()["kind"], "user");
  EXPECT_EQ(entries.front()["text"], "Write the notes.");
  bool tool_seen = false;
  bool files_seen = false;
  for (const Json& entry : entries) {
    if (entry["kind"] == "tool" && entry.value("id", "") == "toolu_n1") tool_seen = true;
    if (entry["kind"] == "files") files_seen = entry["files"].dump().find("notes.txt") != std::string::npos;
    if (entry["kind"] == "agent") {
      EXPECT_EQ(entry.dump().find("LUMO-"), std::string::npos) << entry.dump();
    }
  }
  EXPECT_TRUE(tool_seen);
  EXPECT_TRUE(files_seen);
  EXPECT_EQ(workspace::read_checkpoints(data, project.string(), made.id).size(), 1u);

  // The markers went where they belong, and the chat is free again.
  auto after = chat(made.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->say.value_or(""), "Wrote the notes file");
  EXPECT_EQ(after->about.value_or(""), "Keeping project notes");
  EXPECT_EQ(after->status, "idle");
  EXPECT_EQ(turns->running_turn(made.id), nullptr);
  const std::vector<Json> finished = windows.payloads(kTurnFinishedEvent);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].dump(),
            Json::parse(turn_finished_payload(project.string(), made.id, true, false)).dump());
  // Claude Code kept no process for the chat: its cards went with the turn. The live voice of
  // the chat hears of its new topic.
  EXPECT_EQ(questions.cancels(), std::vector<std::string>{made.id + ": the agent's turn ended"});
  EXPECT_EQ(voice.posted(), (std::vector<std::pair<std::string, std::string>>{
                                {made.id, "Session proj/notes \"\" is now about: Keeping project notes"}}));
}

// With one voice for all chats, that voice hears of a chat's new topic as the chat's digest line.
// A request that is one of the agent's own commands reaches the agent word for word: words added
// after it would become the command's arguments.
TEST_F(TurnRunnerTest, AnAgentsOwnCommandReachesItWordForWord) {
  serve(R"({"side":"Greeting","steps":[{"text":"Hello, Ada."}]})");
  fs::create_directories(agent_home / ".claude" / "commands");
  testing::write_text(agent_home / ".claude" / "commands" / "greet.md",
                      "Greet $ARGUMENTS warmly, by name.\n");
  const records::Session made = make_chat();
  start(made.id, "/greet Ada");
  TurnReply reply = finish();
  ASSERT_FALSE(reply.failure) << *reply.failure;
  const std::vector<Json> requests = model_requests();
  ASSERT_FALSE(requests.empty());
  const std::string sent = requests.front().dump();
  EXPECT_NE(sent.find("Greet Ada warmly, by name."), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Lumo, the voice interface"), std::string::npos) << sent;
  EXPECT_EQ(transcript(made.id).front()["text"], "/greet Ada");
}

TEST_F(TurnRunnerTest, TheOneVoiceHearsANewTopicAsTheChatsDigestLine) {
  ASSERT_TRUE(data.write_config_value("voice_mega", true));
  serve(R"({"side":"Notes title","steps":[
    {"text":"Wrote the notes.\nLUMO-ABOUT: Keeping project notes"}]})");
  const records::Session made = make_chat();
  const std::string note = "(Lumo update, not from the user: \u2022 proj/notes \u00b7 agent claude)";
  voice.update_note = note;
  start(made.id, "Write the notes.");
  TurnReply reply = finish();
  ASSERT_FALSE(reply.failure) << *reply.failure;
  EXPECT_EQ(voice.update_asks, std::vector<std::string>{made.id});
  EXPECT_EQ(voice.posted(), (std::vector<std::pair<std::string, std::string>>{{"route", note}}));
}

TEST_F(TurnRunnerTest, ALaterTurnsCheckpointSavedAsTheAgentStartsHoldsTheFilesBeforeIt) {
  serve(R"({"side":"Notes title","steps":[
    {"text":"I'll write the notes.","tool":{"name":"Write","id":"toolu_n1","input":{"file_path":"{CWD}/notes.txt","content":"first note\n"}}},
    {"text":"Wrote notes.txt."},
    {"text":"I'll add a note.","tool":{"name":"Write","id":"toolu_n2","input":{"file_path":"{CWD}/notes.txt","content":"first note\nsecond note\n"}}},
    {"text":"Added a note."}]})");
  const records::Session made = make_chat();
  start(made.id, "Write the notes.");
  ASSERT_FALSE(finish().failure);
  const std::size_t first_turn = windows.session_events().size();

  // The chat has a checkpoint now, so the next one is saved while Claude Code starts.
  start(made.id, "Add a note.");
  TurnReply reply = finish();
  ASSERT_FALSE(reply.failure) << *reply.failure;
  ASSERT_EQ(harness::claude_test::read_all(worktree / "notes.txt"), "first note\nsecond note\n");

  // Its event came before any of the agent's, and it holds notes.txt as the first turn left it.
  const std::vector<Json> sent = windows.session_events();
  ASSERT_GT(sent.size(), first_turn + 1);
  EXPECT_EQ(sent[first_turn]["kind"], "working");
  EXPECT_EQ(sent[first_turn + 1]["kind"], "checkpoint");
  EXPECT_EQ(sent[first_turn + 1]["n"], 2);
  auto commit = workspace::checkpoint_commit(workspace::read_checkpoints(data, project.string(), made.id), 2);
  ASSERT_TRUE(commit);
  auto held = git.run_git_bytes(worktree, {"cat-file", "blob", *commit + ":notes.txt"});
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(*held, "first note\n");
  // The turn's files: the one line it added.
  Json files;
  for (const Json& entry : transcript(made.id))
    if (entry["kind"] == "files" && entry["n"] == 2) files = entry["files"];
  EXPECT_EQ(files, Json::parse(R"([{"path":"notes.txt","status":"M","added":1,"removed":0}])"));
}

TEST_F(TurnRunnerTest, AnAgentKilledMidTurnLeavesTheChatFree) {
  serve(R"({"side":"Slow title","steps":[{"delay_ms":30000,"text":"Too late."}]})");
  const records::Session made = make_chat();
  // The chat's status as the voice hears of each end of its turn.
  std::vector<std::string> ends;
  voice.on_turn_ended = [&](std::string_view sid) { ends.push_back(chat(sid)->status); };
  start(made.id, "Take your time.");
  std::shared_ptr<platform::RunningTurn> running;
  ASSERT_TRUE(wait_until([&] {
    running = turns->running_turn(made.id);
    return running && running->pid.load() != 0 && model_request_waiting();
  }));
  ASSERT_EQ(::kill(running->pid.load(), SIGKILL), 0);
  TurnReply reply = finish();

  ASSERT_TRUE(reply.failure);
  EXPECT_NE(reply.failure->find("claude ended without a result"), std::string::npos) << *reply.failure;
  auto after = chat(made.id);
  ASSERT_TRUE(after);
  EXPECT_NE(after->status, "running");
  EXPECT_EQ(turns->running_turn(made.id), nullptr);
  const std::vector<Json> entries = transcript(made.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["kind"], "error");
  const std::vector<Json> finished = windows.payloads(kTurnFinishedEvent);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["failed"], true);
  const std::vector<std::string> sent = kinds(windows.session_events());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "turn_done"), 1);
  EXPECT_EQ(ends, std::vector<std::string>{"error"});
}

// The chat's voice hands the running turn each line it hears or says, with its speaker first, as
// the live voice's event handling does; the transcript keeps both under their speakers.
TEST_F(TurnRunnerTest, LinesTheVoiceSaysAndHearsDuringATurnAreKeptUnderTheirSpeakers) {
  serve(R"({"side":"Slow title","steps":[{"delay_ms":3000,"text":"Done slowly."}]})");
  const records::Session made = make_chat();
  start(made.id, "Take your time.");
  ASSERT_TRUE(wait_until([&] { return model_request_waiting() && turns->running_turn_attached(made.id); }));
  EXPECT_TRUE(turns->running_turn_with_attached(made.id, "agent", "It's on it."));
  EXPECT_TRUE(turns->running_turn_with_attached(made.id, "user", "And keep it short."));
  TurnReply reply = finish();
  ASSERT_FALSE(reply.failure) << *reply.failure;

  std::vector<std::pair<std::string, std::string>> said;
  for (const Json& entry : transcript(made.id))
    if (entry.value("said", false)) said.emplace_back(entry.value("kind", ""), entry.value("text", ""));
  EXPECT_EQ(said, (std::vector<std::pair<std::string, std::string>>{{"agent", "It's on it."},
                                                                    {"user", "And keep it short."}}));
}

// The voices hear of the stopped turn's end once the chat no longer counts as running: an
// archive's stop reconciled them while it still did, and kept the archived chat's voice open.
TEST_F(TurnRunnerTest, AStopEndsTheTurnInItsSteps) {
  serve(R"({"side":"Slow title","steps":[{"delay_ms":30000,"text":"Too late."}]})");
  const records::Session made = make_chat();
  std::vector<std::string> ends;
  voice.on_turn_ended = [&](std::string_view sid) { ends.push_back(chat(sid)->status); };
  start(made.id, "Take your time.");
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));
  EXPECT_TRUE(turns->stop_running_turn(made.id, platform::StopBy::User, platform::StopSpeed::Normal).found);
  TurnReply reply = finish();

  EXPECT_FALSE(reply.failure);
  EXPECT_EQ(reply.text, "Stopped.");
  EXPECT_TRUE(reply.stopped);
  EXPECT_EQ(chat(made.id)->status, "idle");
  const std::vector<Json> entries = transcript(made.id);
  ASSERT_FALSE(entries.empty());
  bool stopped_seen = false;
  for (const Json& entry : entries)
    if (entry["kind"] == "stopped") stopped_seen = entry["text"] == "Stopped by you";
  EXPECT_TRUE(stopped_seen);
  const std::vector<Json> finished = windows.payloads(kTurnFinishedEvent);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["failed"], false);
  EXPECT_EQ(turns->running_turn(made.id), nullptr);
  // The pages, the queue after the turn and the voice hear of its end once, and a window opened
  // later gets nothing of it again.
  const std::vector<std::string> sent = kinds(windows.session_events());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "turn_done"), 1);
  EXPECT_TRUE(live.session_live(made.id).empty());
  EXPECT_EQ(ends, std::vector<std::string>{"idle"});
}

// A turn the app stopped for something else the user did tells that in the chat, not "Stopped by
// you"; a later stop keeps the first one's cause. One the quit cut off is noted as interrupted,
// with the request that continues it, as after a crash.
TEST_F(TurnRunnerTest, AStopForAnotherCauseTellsItsCause) {
  serve(R"({"side":"Slow title","steps":[{"delay_ms":30000,"text":"Too late."}]})");
  const struct {
    platform::StopCause cause;
    const char* text;
  } cases[] = {{platform::StopCause::Quit, "interrupted: Lumo was closed while Claude Code was working."},
               {platform::StopCause::ChatArchived, "stopped: Stopped: the chat was archived"}};
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const records::Session made = make_chat();
    start(made.id, "Take your time.");
    // The model holds this turn's request.
    ASSERT_TRUE(wait_until([&] { return model_requests().size() > asked && turns->running_turn(made.id); }));
    ++asked;
    EXPECT_TRUE(
        turns->stop_running_turn(made.id, platform::StopBy::App, platform::StopSpeed::Quick, c.cause).found);
    (void)turns->stop_running_turn(made.id, platform::StopBy::User,
                                   platform::StopSpeed::Normal);  // changes nothing
    EXPECT_TRUE(finish().stopped);
    std::vector<std::string> told;
    for (const Json& entry : transcript(made.id)) {
      if (entry["kind"] == "stopped") told.push_back("stopped: " + entry.value("text", ""));
      if (entry["kind"] == "interrupted") {
        told.push_back("interrupted: " + entry.value("text", ""));
        EXPECT_EQ(entry.value("continue", ""), turn::kInterruptedContinue);
      }
    }
    EXPECT_EQ(told, std::vector<std::string>{c.text});
  }
}

TEST_F(TurnRunnerTest, AChatIdThatDoesNotLoadRunsNowhere) {
  serve(R"({"steps":[{"text":"Should not run."}]})");
  const records::Session other = make_chat();
  active.activate_chat(project.string(), other.id);
  for (const std::string sid : {"0b6f1a2e-dead-4a5b-8c9d-0123456789ab", "../escape"}) {
    TurnReply reply = runner->start_turn(project.string(), sid, "Hello", true, true, std::nullopt, {});
    ASSERT_TRUE(reply.failure) << sid;
    EXPECT_EQ(*reply.failure, "active session vanished");
  }
  EXPECT_TRUE(transcript(other.id).empty());
  EXPECT_TRUE(model_requests().empty());
  EXPECT_TRUE(windows.payloads(kTurnFinishedEvent).empty());
  EXPECT_EQ(store::list_sessions(data, project.string()).size(), 1u);
}

TEST_F(TurnRunnerTest, ATranscriptThatCannotBeWrittenFailsTheTurn) {
  serve(R"({"side":"Title","steps":[{"text":"All done."}]})");
  const records::Session made = make_chat();
  auto path = store::chat_transcript_path(data, project.string(), made.id);
  ASSERT_TRUE(path);
  fs::create_directories(*path);  // a folder where the file belongs
  start(made.id, "Do it.");
  TurnReply reply = finish();

  ASSERT_TRUE(reply.failure || reply.is_error);
  EXPECT_NE(reply.failure.value_or(reply.text).find("transcript could not be written"), std::string::npos);
  const std::vector<Json> finished = windows.payloads(kTurnFinishedEvent);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["failed"], true);
  const std::vector<std::string> sent = kinds(windows.session_events());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "turn_done"), 1);
  EXPECT_TRUE(live.session_live(made.id).empty());
}

}  // namespace
}  // namespace lumo::turn::test
