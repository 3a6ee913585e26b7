// The request channel end to end: the real lumo-helper's tools write their requests, the watch on
// the project's request folder hands them to the bridge, and the answers given through the
// question window's commands reach the waiting tool.
#include "turn/RequestBridge.h"

#include "AskFixture.h"
#include "CaptureLogger.h"
#include "ChildProcess.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/ChatMode.h"
#include "turn/StoreChatFacts.h"
#include "turn/WatchState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace lumo::turn {
namespace {

namespace fs = std::filesystem;
using lumo::testing::ChildProcess;
using lumo::testing::eventually;
using lumo::testing::one_question;

class RecordedEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event) + " " + payload);
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

class NeverOwn final : public OwnToolCheck {
 public:
  bool is_own_tool_call(const harness::HelperToolCall&) override { return false; }
};

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class RequestBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = data.project_data_dir(project.path().string());
    ASSERT_TRUE(dir);
    data_dir = *dir;
    req = data_dir / "req";
    sid = store::create_session(data, project.path().string(), "claude").id;
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_ask");
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_permit");
  }

  lumo::testing::EnvChanges env(const std::string& chat) const {
    return {{"HOME", home.path().string()},
            {"LUMO_DIR", data_dir.string()},
            {"LUMO_SESSION_DIR", (data_dir / "sessions" / chat).string()}};
  }
  std::unique_ptr<ChildProcess> ask_tool(const std::string& chat, std::string_view question = "Go on?") {
    return std::make_unique<ChildProcess>(tools / "lumo_ask", std::vector<std::string>{one_question(question).dump()},
                                          env(chat));
  }
  std::unique_ptr<ChildProcess> permit_tool(const Json& arguments) {
    auto child = std::make_unique<ChildProcess>(tools / "lumo_permit", std::vector<std::string>{}, env(sid));
    Json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                 {"params", {{"name", "permit"}, {"arguments", arguments}}}};
    child->write_stdin(call.dump() + "\n");
    return child;
  }
  // The decision the permit tool passed back to the agent.
  static Json permit_result(ChildProcess& child) {
    EXPECT_TRUE(child.wait_for_out_lines(1));
    Json line = Json::parse(child.out().substr(0, child.out().find('\n')));
    return Json::parse(line["result"]["content"][0]["text"].get<std::string>());
  }
  std::uint64_t wait_card(std::size_t count = 1) {
    EXPECT_TRUE(eventually([&] { return cards.card_count() >= count && cards.current_card(); }));
    auto card = cards.current_card();
    return card ? card->request.get()["ask_id"].get<std::uint64_t>() : 0;
  }
  void set_mode(std::string mode, std::optional<std::string> previous) {
    store::update_session(data, project.path().string(), sid, [&](records::Session& s) {
      s.permission_mode = mode;
      s.plan_prev = previous;
      return store::Save::Yes;
    });
  }

  lumo::testing::TempDir home;
  lumo::testing::TempDir project;
  lumo::testing::TempDir tools;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  RecordedEvents events;
  // Whether Claude Code refused its auto mode in this run, as its driver tells.
  std::atomic<bool> auto_refused{false};
  StoreChatFacts chats{data, nullptr, events, [this] { return auto_refused.load(); }};
  lumo::testing::RecordingSurface surface;
  AskState cards;
  QuestionFlow flow{cards, surface, chats, log};
  NeverOwn own;
  RequestBridge bridge{flow, chats, own, base::Clock::system(), log};
  WatchState watch{data, bridge, base::Clock::system().wall_now(), log};
  fs::path data_dir;
  fs::path req;
  std::string sid;
};

TEST_F(RequestBridgeTest, AQuestionReachesTheUserAndTheAnswerTheTool) {
  watch.activate_project_folder(project.path().string());
  ASSERT_TRUE(watch.watching());
  auto tool = ask_tool(sid, "Deploy now?");
  std::uint64_t id = wait_card();
  EXPECT_EQ(cards.current_card()->request.get()["questions"][0]["question"], "Deploy now?");
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes")));
  ASSERT_EQ(tool->wait(), 0) << tool->err();
  EXPECT_EQ(Json::parse(tool->out())["answers"][0]["selected"][0], "Yes");
  auto transcript = store::read_transcript(data, project.path().string(), sid);
  ASSERT_FALSE(transcript.empty());
  EXPECT_EQ(transcript.back()["kind"], "question");
}

// While it lives, no file of this process may grow: its writes fail as on a full disk, for root too.
class NoFileGrowth {
 public:
  NoFileGrowth() {
    m_signal = std::signal(SIGXFSZ, SIG_IGN);
    m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
    rlimit none = m_old;
    none.rlim_cur = 0;
    m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &none) == 0;
  }
  ~NoFileGrowth() {
    if (m_ok) ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_signal);
  }
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;
  bool ok() const { return m_ok; }

 private:
  rlimit m_old{};
  void (*m_signal)(int) = SIG_DFL;
  bool m_ok = false;
};

// An answer the disk won't take while its card waits (a full disk) is written once it can be: the
// helper waits for it without a limit, so the agent's turn hung for good, even after space was
// freed. (A request folder made read-only is no such case: Lumo makes it the user's private folder
// again before it writes there.)
TEST_F(RequestBridgeTest, AnAnswerTheDiskWontTakeIsWrittenOnceItCan) {
  watch.activate_project_folder(project.path().string());
  ASSERT_TRUE(watch.watching());
  auto tool = ask_tool(sid, "Deploy now?");
  const std::uint64_t id = wait_card();
  {
    NoFileGrowth full_disk;
    ASSERT_TRUE(full_disk.ok());
    ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes")));
    ASSERT_TRUE(eventually([&] {
      for (const std::string& line : log.lines())
        if (line.find("couldn't be written") != std::string::npos) return true;
      return false;
    }));
  }
  ASSERT_EQ(tool->wait(), 0) << tool->err();
  EXPECT_EQ(Json::parse(tool->out())["answers"][0]["selected"][0], "Yes");
}

// A request folder that couldn't be watched when its project was made active (too many open files)
// is watched once the system gives a watch again, while the project stays the active one: its
// questions and permissions went unanswered until another project was opened or Lumo restarted.
// So it is too after the active project was taken off the list, whose end of the watch ended
// every later retry.
TEST_F(RequestBridgeTest, ARequestFolderThatCouldntBeWatchedIsWatchedOnceItCan) {
#ifdef __SANITIZE_ADDRESS__
  // The undefined-behaviour checks open a pipe to look at an object's type: with no descriptor to
  // spare they take every object for a wrong one.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  const auto activate_short_of_descriptors = [&] {
    // One descriptor to spare while the project is made active: the watcher gets its inotify
    // descriptor, not the one it wakes its thread with (so no thread is started meanwhile).
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 4096);  // a few to fill, not a million
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
      taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(taken.empty());
    ::close(taken.back());
    taken.pop_back();
    watch.activate_project_folder(project.path().string());
    for (int fd : taken)
      ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  };
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) {
      ASSERT_TRUE(watch.deactivate_project_folder(project.path().string()));
    }
    ASSERT_NO_FATAL_FAILURE(activate_short_of_descriptors());
    EXPECT_FALSE(watch.watching());
    auto tool = ask_tool(sid, "Deploy now?");
    const std::uint64_t id = wait_card();
    ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes")));
    ASSERT_EQ(tool->wait(), 0) << tool->err();
    EXPECT_EQ(Json::parse(tool->out())["answers"][0]["selected"][0], "Yes");
  }
}

// The user looks at another project while a chat of this one asks something, and comes back: the
// question written meanwhile, of which no watcher heard, is put to the user then.
TEST_F(RequestBridgeTest, AQuestionAskedWhileAnotherProjectWasActiveIsShownOnTheWayBack) {
  lumo::testing::TempDir other;
  watch.activate_project_folder(project.path().string());
  watch.activate_project_folder(other.path().string());
  auto tool = ask_tool(sid, "Deploy now?");
  ASSERT_TRUE(eventually([&] {
    return std::ranges::any_of(fs::directory_iterator(req), [](const fs::directory_entry& entry) {
      return is_request_file_name(entry.path().filename().string());
    });
  }));
  EXPECT_EQ(cards.card_count(), 0u);
  watch.activate_project_folder(project.path().string());
  const std::uint64_t id = wait_card();
  ASSERT_NE(id, 0u) << "no card came";
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes")));
  ASSERT_EQ(tool->wait(), 0) << tool->err();
  EXPECT_EQ(Json::parse(tool->out())["answers"][0]["selected"][0], "Yes");
}

// The request folder is removed while it is watched (a clean-up of the data folder): the helper
// makes it again for its question, which still reaches the user.
TEST_F(RequestBridgeTest, AQuestionReachesTheUserAfterTheRequestFolderWasRemoved) {
  watch.activate_project_folder(project.path().string());
  fs::remove_all(req);
  auto tool = ask_tool(sid, "Deploy now?");
  const std::uint64_t id = wait_card();
  ASSERT_NE(id, 0u) << "no card came";
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes")));
  ASSERT_EQ(tool->wait(), 0) << tool->err();
  EXPECT_EQ(Json::parse(tool->out())["answers"][0]["selected"][0], "Yes");
  EXPECT_EQ(fs::status(req).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RequestBridgeTest, TwoChatsHiddenCardsCancelAndQuit) {
  std::string other = store::create_session(data, project.path().string(), "codex").id;
  watch.activate_project_folder(project.path().string());
  auto first = ask_tool(sid, "One?");
  wait_card(1);
  auto second = ask_tool(other, "Two?");
  ASSERT_TRUE(eventually([&] { return cards.card_count() == 2; }));
  // The user puts the first chat's card aside: its tool keeps waiting, the other chat's shows.
  flow.ask_hide();
  ASSERT_TRUE(eventually([&] { return cards.current_chat() == other; }));
  flow.cancel_chat_questions(other, kTurnEnded);
  ASSERT_EQ(second->wait(), 0);
  EXPECT_EQ(Json::parse(second->out()), cancel_answer(kTurnEnded));
  EXPECT_EQ(cards.card_count(), 1u);  // the first chat's card still waits, put aside
  // Lumo quits while the first tool still waits: it is answered as cancelled, not left hanging.
  auto third = ask_tool(sid, "Three?");
  ASSERT_TRUE(eventually([&] { return cards.card_count() == 2; }));
  watch.stop();
  bridge.stop();
  for (auto* tool : {first.get(), third.get()}) {
    ASSERT_EQ(tool->wait(), 0);
    EXPECT_EQ(Json::parse(tool->out()), cancel_answer(kLumoQuitting));
  }
}

TEST_F(RequestBridgeTest, AWindowThatFailsAnswersWithAnError) {
  surface.set_fail(true);
  watch.activate_project_folder(project.path().string());
  auto tool = ask_tool(sid);
  ASSERT_EQ(tool->wait(), 0);
  Json answer = Json::parse(tool->out());
  EXPECT_EQ(answer["error"].get<std::string>().rfind("ask channel closed: ", 0), 0u) << answer;
}

TEST_F(RequestBridgeTest, PermissionCardsAndPlanMode) {
  watch.activate_project_folder(project.path().string());
  auto tool = permit_tool({{"tool_name", "Bash"}, {"input", {{"command", "make test"}}}});
  std::uint64_t id = wait_card();
  EXPECT_EQ(cards.current_card()->request.get()["questions"][0]["question"], "Claude wants to run — Bash: make test");
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Allow")));
  EXPECT_EQ(permit_result(*tool), (Json{{"behavior", "allow"}, {"updatedInput", {{"command", "make test"}}}}));
  auto transcript = store::read_transcript(data, project.path().string(), sid);
  ASSERT_FALSE(transcript.empty());
  EXPECT_EQ(transcript.back()["decision"], "allowed");

  // In plan mode everything but the plan is refused without a card.
  set_mode("plan", "ask");
  auto write = permit_tool({{"tool_name", "Write"}, {"input", {{"file_path", "/x"}}}});
  EXPECT_EQ(permit_result(*write), (Json{{"behavior", "deny"}, {"message", std::string(kPlanModeRefusal)}}));

  // Approving the plan puts the chat back into its earlier mode, saved.
  auto plan = permit_tool({{"tool_name", "ExitPlanMode"}, {"input", {{"plan", "# Do it"}}}});
  id = wait_card();
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes, implement")));
  Json decision = permit_result(*plan);
  EXPECT_EQ(decision["behavior"], "allow");
  EXPECT_EQ(decision["updatedPermissions"][0]["mode"], "default");
  EXPECT_EQ(store::load_session(data, project.path().string(), sid)->permission_mode, "ask");
}

// Claude Code asks its own questions (AskUserQuestion) through the permission tool. One the quit
// cancels is denied to the agent and kept in the transcript as cancelled: it went back as an
// answer, and the transcript kept an "allowed" permission for a question nobody answered.
TEST_F(RequestBridgeTest, AClaudeQuestionTheQuitCancelsIsNoAllowedPermission) {
  watch.activate_project_folder(project.path().string());
  const Json question = {{"tool_name", "AskUserQuestion"}, {"input", one_question("Deploy now?")}};
  auto answered = permit_tool(question);
  const std::uint64_t id = wait_card();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes")));
  EXPECT_EQ(permit_result(*answered)["behavior"], "allow");
  const std::size_t before = store::read_transcript(data, project.path().string(), sid).size();

  auto cancelled = permit_tool(question);
  ASSERT_NE(wait_card(), 0u);
  watch.stop();
  bridge.stop();
  const Json decision = permit_result(*cancelled);
  EXPECT_EQ(decision["behavior"], "deny") << decision;
  EXPECT_EQ(decision.value("message", ""), kLumoQuitting) << decision;
  const auto transcript = store::read_transcript(data, project.path().string(), sid);
  ASSERT_GT(transcript.size(), before);
  for (std::size_t i = before; i < transcript.size(); ++i) {
    if (transcript[i]["kind"] != "permission") continue;
    EXPECT_EQ(transcript[i]["decision"], "cancelled") << transcript[i];
  }
}

// A tool call's input can be large (a file an agent writes): its permission request is put to the
// user like any other, and the input the agent gets back with the approval is the whole of it.
TEST_F(RequestBridgeTest, APermissionToWriteALargeFileReachesTheUser) {
  watch.activate_project_folder(project.path().string());
  std::string content;
  for (int line = 0; content.size() < 3 * 1024 * 1024; ++line)
    content += "const row" + std::to_string(line) + " = \"é\\t\";\n";
  const Json input = {{"file_path", (project.path() / "data.js").string()}, {"content", content}};
  auto tool = permit_tool({{"tool_name", "Write"}, {"input", input}});
  const std::uint64_t id = wait_card();
  ASSERT_NE(id, 0u) << "no card came";
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Allow")));
  EXPECT_EQ(permit_result(*tool), (Json{{"behavior", "allow"}, {"updatedInput", input}}));
}

// A chat in auto mode goes back to it when its plan is approved, unless Claude Code refused its
// auto mode in this run: then to the mode its turns fall back to.
TEST_F(RequestBridgeTest, AnApprovedPlanGoesBackToTheModeClaudeCodeCanRun) {
  watch.activate_project_folder(project.path().string());
  for (const bool refused : {false, true}) {
    auto_refused = refused;
    set_mode("plan", "auto");
    auto plan = permit_tool({{"tool_name", "ExitPlanMode"}, {"input", {{"plan", "# Do it"}}}});
    const std::uint64_t id = wait_card();
    ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes, implement")));
    const Json decision = permit_result(*plan);
    EXPECT_EQ(decision["updatedPermissions"][0]["mode"], refused ? "acceptEdits" : "auto") << refused;
    EXPECT_EQ(store::load_session(data, project.path().string(), sid)->permission_mode, "auto");
  }
}

// The user picks another mode while the plan's card waits: the approval keeps that mode, in the
// chat and in what Claude Code is told, rather than the one the chat had before plan mode.
TEST_F(RequestBridgeTest, AnApprovedPlanKeepsTheModeTheUserPickedWhileItWaited) {
  watch.activate_project_folder(project.path().string());
  const struct {
    std::string picked;
    std::string claude_mode;
  } rows[] = {{"ask", "default"}, {"ask-destructive", "acceptEdits"}};
  for (const auto& row : rows) {
    set_mode("plan", "auto");
    auto plan = permit_tool({{"tool_name", "ExitPlanMode"}, {"input", {{"plan", "# Do it"}}}});
    const std::uint64_t id = wait_card();
    store::update_session(data, project.path().string(), sid, [&](records::Session& s) {
      EXPECT_TRUE(set_chat_mode(s, row.picked, std::nullopt, 1));
      return store::Save::Yes;
    });
    ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(id, "Yes, implement")));
    const Json decision = permit_result(*plan);
    EXPECT_EQ(decision["behavior"], "allow") << row.picked;
    EXPECT_EQ(decision["updatedPermissions"][0]["mode"], row.claude_mode) << row.picked;
    EXPECT_EQ(store::load_session(data, project.path().string(), sid)->permission_mode, row.picked);
  }
}

TEST_F(RequestBridgeTest, LeavingPlanModeNeverStoresAnUnknownMode) {
  struct Row {
    std::optional<std::string> previous;
    std::optional<std::string> result;  // nullopt: refused
    std::string stored;
  } rows[] = {{"ask-destructive", "ask-destructive", "ask-destructive"},
              {std::nullopt, "auto", "auto"},
              {"plan", "auto", "auto"},
              {"yolo", std::nullopt, "plan"}};
  for (const Row& row : rows) {
    set_mode("plan", row.previous);
    auto left = chats.leave_plan_mode(project.path().string(), sid);
    EXPECT_EQ(left ? std::optional<std::string>(*left) : std::nullopt, row.result);
    EXPECT_EQ(store::load_session(data, project.path().string(), sid)->permission_mode, row.stored);
  }
  // A chat whose record is gone can't be put back: an error, not a success.
  fs::remove_all(data_dir / "sessions" / sid);
  EXPECT_FALSE(chats.leave_plan_mode(project.path().string(), sid));
}

TEST_F(RequestBridgeTest, LeftoversOfAnEarlierRunAreAnsweredAsCancelled) {
  write_text(req / "old-ask.json", Json{{"type", "ask"}, {"session", sid}, {"questions", one_question("q")["questions"]}}.dump());
  write_text(req / "old-permit.json", Json{{"type", "permission"}, {"session", sid}, {"tool_name", "Bash"}}.dump());
  const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(req / "old-ask.json", before);
  fs::last_write_time(req / "old-permit.json", before);
  watch.activate_project_folder(project.path().string());
  Json ask = Json::parse(std::ifstream(req / "old-ask.answer.json"));
  EXPECT_EQ(ask["cancelled"], true);
  Json permit = Json::parse(std::ifstream(req / "old-permit.answer.json"));
  EXPECT_EQ(permit["behavior"], "deny");
  EXPECT_FALSE(permit.contains("_lumo_stopped"));
  EXPECT_FALSE(fs::exists(req / "old-ask.json"));
}

TEST_F(RequestBridgeTest, TheFirstWatchTakesThisRunsEarlyRequestsAndDropsUnreadAnswers) {
  // A request of this run written before the folder was watched: no notice of it ever comes.
  write_text(req / "early.json", Json{{"type", "report"}, {"session", sid}, {"text", "done"}}.dump());
  // An answer whose helper went before reading it, left by an earlier run, and one just written.
  write_text(req / "unread.answer.json", Json{{"ok", true}}.dump());
  fs::last_write_time(req / "unread.answer.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_text(req / "fresh.answer.json", Json{{"ok", true}}.dump());
  watch.activate_project_folder(project.path().string());
  ASSERT_TRUE(eventually([&] { return fs::exists(req / "early.answer.json"); }));
  EXPECT_EQ(Json::parse(std::ifstream(req / "early.answer.json")), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(req / "early.json"));
  EXPECT_FALSE(fs::exists(req / "unread.answer.json"));
  EXPECT_TRUE(fs::exists(req / "fresh.answer.json"));
}

TEST_F(RequestBridgeTest, BadRequestFilesAreRefusedAndLeftAlone) {
  lumo::testing::TempDir outside;
  write_text(outside / "target.json", Json{{"type", "ask"}, {"session", sid}}.dump());
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* why;
  } rows[] = {
      {"half", [&](const fs::path& p) { write_text(p, "{\"type\":\"ask\",\"sess"); }, "not JSON"},
      {"text", [&](const fs::path& p) { write_text(p, "hello"); }, "not JSON"},
      {"array", [&](const fs::path& p) { write_text(p, "[1]"); }, "not a JSON object"},
      {"huge",
       [&](const fs::path& p) {
         write_text(p, "{\"session\":\"" + sid + "\",\"x\":\"" +
                           std::string(platform::kMaxRequestBytes, 'a') + "\"}");
       },
       "larger than"},
      {"link", [&](const fs::path& p) { fs::create_symlink(outside / "target.json", p); },
       "not a plain file"},
      {"badid",
       [&](const fs::path& p) {
         write_text(p, Json{{"type", "ask"}, {"session", "../../x"}}.dump());
       },
       "not valid"},
      {"nochat",
       [&](const fs::path& p) {
         write_text(p, Json{{"type", "ask"}, {"session", "no-such-chat"}}.dump());
       },
       "no chat"},
      {"nosession",
       [&](const fs::path& p) {
         write_text(p, Json{{"type", "ask"}, {"session", ""}}.dump());
       },
       "names no chat"},
      // Which "session" counts would depend on the reader.
      {"twice",
       [&](const fs::path& p) {
         write_text(p, R"({"type":"permission","session":"no-such-chat","tool_name":"Bash","session":")" +
                           sid + "\"}");
       },
       "it gives \"session\" twice"},
      {"nested",
       [&](const fs::path& p) {
         write_text(
             p, R"({"type":"ask","session":")" + sid + R"(","questions":[{"question":"a","question":"b"}]})");
       },
       "it gives \"question\" twice"},
  };
  for (const Row& row : rows) {
    fs::path path = req / (std::string(row.name) + ".json");
    row.make(path);
    EXPECT_EQ(bridge.handle_request(project.path().string(), path), RequestEnd::Refused) << row.name;
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().find(row.why), std::string::npos) << log.lines().back();
    EXPECT_EQ(log.lines().back().rfind(std::string("[lumo] request ") + row.name + ".json refused: ", 0), 0u);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    EXPECT_FALSE(fs::exists(req / (std::string(row.name) + ".answer.json"))) << row.name;
  }
  EXPECT_EQ(cards.card_count(), 0u);
  // An answer name that is a link is replaced, never followed.
  fs::create_symlink(outside / "victim", req / "planted.answer.json");
  write_text(req / "planted.json", Json{{"type", "report"}, {"session", sid}, {"text", "done"}}.dump());
  EXPECT_EQ(bridge.handle_request(project.path().string(), req / "planted.json"), RequestEnd::Answered);
  EXPECT_FALSE(fs::exists(outside / "victim"));
  EXPECT_EQ(Json::parse(std::ifstream(req / "planted.answer.json")), (Json{{"ok", true}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

TEST_F(RequestBridgeTest, AFileRefusedAgainAndAgainIsLoggedOnce) {
  // A file written in place is reported at every write; while it stays the same refused file, one
  // log line says so.
  const fs::path path = req / "growing.json";
  write_text(path, std::string(platform::kMaxRequestBytes + 1, ' '));
  auto refusals = [&] {
    return std::ranges::count_if(log.lines(), [](const std::string& line) {
      return line.find("growing.json refused") != std::string::npos;
    });
  };
  for (int write = 0; write < 5; ++write) {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(64 * 1024, ' ');
    EXPECT_EQ(bridge.handle_request(project.path().string(), path), RequestEnd::Refused);
  }
  EXPECT_EQ(refusals(), 1);
  // Another refusal, or another file under the name, is news.
  write_text(path, "[1]");
  EXPECT_EQ(bridge.handle_request(project.path().string(), path), RequestEnd::Refused);
  EXPECT_EQ(refusals(), 2);
  write_text(req / "growing.part", "[1]");
  fs::rename(req / "growing.part", path);
  EXPECT_EQ(bridge.handle_request(project.path().string(), path), RequestEnd::Refused);
  EXPECT_EQ(refusals(), 3);
}

// How many threads of this process carry the request threads' name.
std::size_t request_threads() {
  return lumo::testing::threads_named("lumo-request");
}

// Cards that wait for the user hold threads of their own: the requests that come meanwhile (a
// report, more questions) are taken up at once, until the cards reach their own bound.
TEST_F(RequestBridgeTest, ManyWaitingRequestsShareABoundedPoolAndEachGetsItsAnswer) {
  watch.activate_project_folder(project.path().string());
  const std::size_t bound = kMaxWaitingCards + kRequestThreads;
  const std::size_t count = bound + 5;
  auto label_for = [](std::size_t i) { return i % 2 == 0 ? "Yes" : "No"; };
  auto put = [&](const std::string& name, const Json& request) {
    // Written whole, then put in place, as the helper does.
    write_text(req / (name + ".part"), request.dump());
    fs::rename(req / (name + ".part"), req / (name + ".json"));
  };
  auto ask = [&](std::size_t i) {
    Json request = one_question("Q" + std::to_string(i));
    request["type"] = "ask";
    request["session"] = sid;
    put("q" + std::to_string(i), request);
  };
  // More cards than the pool has threads all wait, and a report is answered meanwhile.
  for (std::size_t i = 0; i < kRequestThreads + 5; ++i)
    ask(i);
  ASSERT_TRUE(eventually([&] { return cards.card_count() == kRequestThreads + 5; }));
  put("report", Json{{"type", "report"}, {"session", sid}, {"text", "done"}});
  EXPECT_TRUE(eventually([&] { return fs::exists(req / "report.answer.json"); }));
  // Past the cards' own bound, the other requests wait their turn in the folder.
  for (std::size_t i = kRequestThreads + 5; i < count; ++i)
    ask(i);
  ASSERT_TRUE(eventually([&] { return cards.card_count() >= kMaxWaitingCards; }));
  for (std::size_t answered = 0; answered < count; ++answered) {
    EXPECT_LE(cards.card_count(), bound);
    EXPECT_LE(request_threads(), bound);
    ASSERT_TRUE(eventually([&] { return cards.current_card().has_value(); })) << answered;
    auto card = cards.current_card();
    const std::string question = card->request.get()["questions"][0]["question"];
    const std::size_t i = std::stoul(question.substr(1));
    ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(card->request.get()["ask_id"], label_for(i))));
  }
  // Every request got the answer given to its own card.
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path answer = req / ("q" + std::to_string(i) + ".answer.json");
    ASSERT_TRUE(eventually([&] { return fs::exists(answer); })) << i;
    EXPECT_EQ(Json::parse(std::ifstream(answer))["answers"][0]["selected"][0], label_for(i)) << i;
  }
  EXPECT_EQ(cards.card_count(), 0u);
}

TEST(RequestFileName, OnlyPlainRequestNames) {
  EXPECT_TRUE(is_request_file_name("0b1c-22.json"));
  for (const char* name : {"x.answer.json", "x.claimed", ".json", "a b.json", "x.json.tmp", "../x.json"})
    EXPECT_FALSE(is_request_file_name(name)) << name;
}

}  // namespace
}  // namespace lumo::turn
