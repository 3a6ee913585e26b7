// The practice project and the onboarding window over the real bridge: the project made with real
// git, its chats judged from their transcripts, and the card's commands with their analytics.
#include "commands/PracticeCommands.h"

#include "BridgeCommandFixture.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "commands/AppWindows.h"
#include "commands/HubHandOver.h"
#include "commands/OnboardingCommands.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/Transcript.h"
#include "turn/ChatOperations.h"
#include "turn/TurnNeighbours.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

namespace lumo::commands {
namespace {

using PracticeTestJson = nlohmann::json;
namespace fs = std::filesystem;

// The window thread as a lock: jobs run one at a time on the caller's thread; the hub is made on
// demand.
class PracticeWindows final : public AppWindows {
 public:
  // The shell is kept by reference, so it must outlive this object; the fixture makes it from the
  // shell its base class sets up.
  explicit PracticeWindows(shell::Shell& shell) : m_shell(shell) {}
  Result<void> on_window_thread(std::string_view, Job job) override {
    // The job runs on the calling thread with the mutex held until it returns, so jobs from two
    // threads never overlap and the caller gets the job's own result.
    std::lock_guard guard(m_mutex);
    return job();
  }
  Result<void> show_aux_window(std::string_view kind, bool) override {
    // A window of that kind which already exists counts as success, so asking for the hub twice
    // makes one window and the second call changes nothing.
    if (m_shell.has_window(kind)) return {};
    shell::WindowSpec spec;
    spec.label = std::string(kind);
    spec.title = "Hub";
    // The kind serves as label in both places of the spec, and it is the same name that has_window
    // is asked for above.
    spec.attributes.label = std::string(kind);
    return m_shell.create_window(std::move(spec));
  }

 private:
  shell::Shell& m_shell;
  // Recursive because a job may itself call on_window_thread on the same thread; a plain mutex
  // would block there for good.
  std::recursive_mutex m_mutex;
};

class PracticeCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_practice_commands(*registry);
    stand_ins.analytics_queue = &queue;
    stand_ins.hub = &hub;
    // Built here and not as a plain member because it takes the shell by reference, which is
    // dereferenced only after the base SetUp has run.
    windows.emplace(*shell);
    stand_ins.windows = &*windows;
    stand_ins.active_chat = &active;
    start_bridge();
  }

  // The reply of one invocation, with the events the page heard before it as "name payload".
  PracticeTestJson invoke_hearing(const std::string& command, const PracticeTestJson& args,
                                  std::vector<std::string>& events) {
    // Every request takes a fresh id from next_frame, and that id is what later tells its reply
    // from other frames.
    stand_ins.rewire();
    const std::uint64_t id = next_frame++;
    page->send(PracticeTestJson{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    // Reads frames until the reply with this id arrives. Events on the way are appended to the
    // caller's vector and replies to other ids are dropped. An event sent after the reply is not
    // in the vector, so a test using this helper proves that the event came first.
    for (;;) {
      auto text = page->receive();
      // With no more frames the result has a null "ok", so a check for true fails and prints the
      // command's name instead of looping on.
      if (!text) return PracticeTestJson{{"ok", nullptr}, {"error", "no reply to " + command}};
      auto frame = PracticeTestJson::parse(*text);
      if (frame["type"] == "event")
        events.push_back(frame["event"].get<std::string>() + " " + frame["payload"].dump());
      if (frame["type"] == "reply" && frame["id"] == id) return frame;
    }
  }

  // The analytics queued since the last call, as "name props" (the queue sends nothing here).
  std::vector<std::string> take_analytics() {
    // The whole queue is read each time and analytics_seen marks where the last call stopped: with
    // 1 seen and 3 queued, entries 1 and 2 are returned and the mark moves to 3. This holds only
    // while the queue keeps its earlier events.
    std::vector<std::string> lines;
    const std::vector<backend::AnalyticsEvent> queued = queue.queued();
    for (std::size_t i = analytics_seen; i < queued.size(); ++i)
      lines.push_back(queued[i].name + " " + queued[i].props);
    analytics_seen = queued.size();
    return lines;
  }

  // The value of a reply with its keys in the order the core wrote them.
  nlohmann::ordered_json ordered_value(const std::string& command, const PracticeTestJson& args) {
    // The plain json type sorts keys when parsing, which would hide the order on the wire, so this
    // helper parses the reply as ordered_json. Events are skipped, and a closed page gives null.
    stand_ins.rewire();
    const std::uint64_t id = next_frame++;
    page->send(PracticeTestJson{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    for (;;) {
      auto text = page->receive();
      if (!text) return nullptr;
      auto frame = nlohmann::ordered_json::parse(*text);
      if (frame["type"] == "reply" && frame["id"] == id) return frame["value"];
    }
  }

  // The place where the command is expected to put the project, under the test's home folder. The
  // first test checks the command's own answer against it.
  std::string practice_folder() const { return (home.path() / "Lumo" / "Practice").string(); }

  // A transcript for the chat, its page text in its working folder, and its place in the list.
  void record_chat(const std::string& sid, const std::vector<std::string>& lines,
                   std::optional<std::string> page, std::uint64_t updated) {
    // Lines are appended in the order given. The helper returns void because the ASSERT macros
    // leave the function with a bare return, so after a failed step the rest is skipped while the
    // calling test goes on.
    for (const std::string& line : lines)
      ASSERT_TRUE(
          store::append_transcript_entry(data, practice_folder(), sid, nlohmann::ordered_json::parse(line)));
    // The update time is set after the transcript is written, so the value given by the test is
    // the one that stands.
    auto chat = store::change_session(data, practice_folder(), sid, [updated](records::Session& c) {
      c.updated = updated;
      return Result<store::Save>(store::Save::Yes);
    });
    ASSERT_TRUE(chat);
    // Without a page text the chat's index.html stays as it was. The file goes to the chat's
    // working folder, looked up from the saved session.
    if (page)
      testing::write_text(store::chat_work_folder(data, practice_folder(), *chat) / "index.html", *page);
  }

  // Opens the practice and gives the new chat's id, or an empty string if the reply object has
  // none. Each call also queues analytics and leaves a chat with the hub, which tests drain when
  // they would confuse later checks.
  std::string open_chat(const PracticeTestJson& args = PracticeTestJson::object()) {
    auto opened = value("practice_open", args);
    return opened.value("sid", std::string());
  }

  // Declared before the queue, which takes it by reference: members are built in declaration order
  // and destroyed in reverse.
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue queue{data, sender};
  HubHandOver hub;
  std::optional<PracticeWindows> windows;
  turn::PlainActiveChat active;
  std::size_t analytics_seen = 0;
};

TEST_F(PracticeCommandsTest, OpenMakesTheProjectWithANewChatEachTime) {
  std::vector<std::string> events;
  auto reply = invoke_hearing("practice_open", PracticeTestJson::object(), events);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::string folder = practice_folder();
  const std::string first = reply["value"]["sid"];
  // Comparing the whole object also proves that the reply holds these two keys and no others.
  EXPECT_EQ(reply["value"], (PracticeTestJson{{"folder", folder}, {"sid", first}}));
  EXPECT_TRUE(fs::exists(fs::path(folder) / ".git"));
  EXPECT_TRUE(fs::exists(fs::path(folder) / "index.html"));
  EXPECT_EQ(data.read_config()["practice_card"], folder);
  const std::string card =
      "lumo://practice-card " + PracticeTestJson{{"folder", folder}, {"setup", false}}.dump();
  const std::string project =
      "lumo://open-project " + PracticeTestJson{{"folder", folder}, {"quiet", true}}.dump();
  // The events are searched and not compared as a list, so their order and other events in between
  // do not matter.
  EXPECT_NE(std::find(events.begin(), events.end(), card), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), project), events.end());
  EXPECT_EQ(hub.take_open_chat(), (HubChat{folder, first, "practice"}));
  // Onboarding has handed over to the practice: the other windows open although it is not done.
  EXPECT_TRUE(hub.onboarding_paused());
  EXPECT_EQ(turn::active_chat_id(context->turn), first);
  auto chat = store::load_session(data, folder, first);
  ASSERT_TRUE(chat);
  // No agent was named in the request, and the chat gets claude.
  EXPECT_EQ(chat->harness, "claude");
  EXPECT_TRUE(store::read_transcript(data, folder, first).empty());
  EXPECT_EQ(take_analytics(), std::vector<std::string>{R"(practice {"action":"open"})"});

  // With the onboarding window open, another agent and a request of white space only.
  value("open_onboarding", PracticeTestJson::object());
  // The open window is what turns "setup" from false to true in the card event and in
  // practice_card_state below.
  ASSERT_TRUE(shell->has_window("onboarding"));
  // The vector is only ever appended to, so the first open's events must go before the second open
  // is judged.
  events.clear();
  reply = invoke_hearing("practice_open", {{"harness", "codex"}, {"text", "   "}}, events);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::string second = reply["value"]["sid"];
  EXPECT_NE(second, first);
  EXPECT_EQ(store::load_session(data, folder, second)->harness, "codex");
  // A request of spaces only counts as no request: the chat opens and nothing is written to its
  // transcript.
  EXPECT_TRUE(store::read_transcript(data, folder, second).empty());
  EXPECT_EQ(data.read_config()["practice_card"], folder);
  const std::string setup_card =
      "lumo://practice-card " + PracticeTestJson{{"folder", folder}, {"setup", true}}.dump();
  EXPECT_NE(std::find(events.begin(), events.end(), setup_card), events.end());
  EXPECT_EQ(value("practice_card_state", PracticeTestJson::object()),
            (PracticeTestJson{{"folder", folder}, {"setup", true}}));
  // Naming an agent makes the action "switch_agent" instead of "open", and a missing "via" is
  // counted as "window". The props are compared as text, so their key order matters here.
  EXPECT_EQ(take_analytics(), std::vector<std::string>{
                                  R"(practice {"harness":"codex","from":"window","action":"switch_agent"})"});

  // The refused switch is still counted, with the unknown name as given. "Card" with a capital is
  // not "card", so its origin becomes "other".
  EXPECT_EQ(error("practice_open", {{"harness", "emacs"}, {"via", "Card"}}), "unknown harness: emacs");
  EXPECT_EQ(take_analytics(), std::vector<std::string>{
                                  R"(practice {"harness":"emacs","from":"other","action":"switch_agent"})"});
}

TEST_F(PracticeCommandsTest, CheckJudgesThePracticeChats) {
  const std::string request = R"({"kind":"user","text":"Make the button say Order now"})";
  const std::string files = R"({"kind":"files","files":["index.html"]})";
  // Before any practice project exists the answer is a full object of negatives with a null
  // folder, not an error.
  EXPECT_EQ(value("practice_check", PracticeTestJson::object()), (PracticeTestJson{{"practice", false},
                                                                                   {"folder", nullptr},
                                                                                   {"changed", false},
                                                                                   {"fixed", false},
                                                                                   {"failed", false}}));
  // A chat id of the wrong kind is refused; null is the same as none.
  EXPECT_FALSE(error("practice_check", {{"sid", 5}}).empty());
  EXPECT_EQ(value("practice_check", {{"sid", nullptr}}), value("practice_check", PracticeTestJson::object()));
  const std::string older = open_chat();
  const std::string newer = open_chat({{"harness", "codex"}});
  // Drops the lines queued by the two opens, so that what follows comes from practice_check alone.
  take_analytics();

  // The older chat changed the page to read "ORDER NOW"; the newer one has only its request.
  record_chat(older, {request, files}, "<button>ORDER NOW</button>", 100);
  // Updated later (200 against 100) but not fixed. Asked without an id, the check still answers
  // with the older chat, so a fixed chat goes before a more recent one. The page text "ORDER NOW"
  // also shows that letter case is ignored.
  record_chat(newer, {request}, std::nullopt, 200);
  auto status = ordered_value("practice_check", PracticeTestJson::object());
  EXPECT_EQ(status["sid"], older);
  EXPECT_EQ(status["fixed"], true);
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"practice", "folder", "sid", "harness", "ran", "changed", "fixed",
                                            "failed", "reason", "running", "alt"}));
  // The answer above was already "fixed", yet a check without a chat id queues no "done".
  EXPECT_TRUE(take_analytics().empty());
  // Found fixed by its id: "done" once in the run.
  EXPECT_EQ(value("practice_check", {{"sid", older}})["fixed"], true);
  EXPECT_EQ(value("practice_check", {{"sid", older}})["fixed"], true);
  EXPECT_EQ(take_analytics(), std::vector<std::string>{R"(practice {"action":"done"})"});
  EXPECT_EQ(value("practice_check", {{"sid", "not-a-practice-chat"}}),
            (PracticeTestJson{{"practice", false}}));

  // One row is one chat's transcript and page with the verdict expected. An empty page leaves the
  // file alone, and an empty default_agent means the config value is null.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<std::string> page;
    std::optional<std::string> default_agent;
    PracticeTestJson expected;  // ran, changed, fixed, failed, reason, alt
  };
  const PracticeTestJson claude = {{"id", "claude"}, {"name", "Claude Code"}};
  const PracticeTestJson pi = {{"id", "pi"}, {"name", "pi"}};
  // "fixed" needs both the files entry and the right page text: either one alone gives false in
  // the first two rows. Another agent is offered only for the sign-in and update reasons: claude
  // when no default is set, pi when pi is the default, and none when the default is codex, the
  // chat's own agent. A missing model or a plain error offers none, even with the default unset.
  const std::vector<Case> cases = {
      {"changed, button left",
       {request, files},
       "<button>Bye now</button>",
       {},
       {true, true, false, false, nullptr, nullptr}},
      {"page fixed without a file change",
       {request},
       "<button>Order now</button>",
       {},
       {true, false, false, false, nullptr, nullptr}},
      {"signed out, the default is ready",
       {request, R"({"kind":"login_needed"})"},
       {},
       {},
       {true, false, false, true, "login_needed", claude}},
      {"signed out, only pi ready",
       {request, R"({"kind":"provider_signin"})"},
       {},
       "pi",
       {true, false, false, true, "provider_signin", pi}},
      {"signed out, no other agent ready",
       {request, R"({"kind":"update_needed"})"},
       {},
       "codex",
       {true, false, false, true, "update_needed", nullptr}},
      {"model missing",
       {request, R"({"kind":"model_unavailable"})"},
       {},
       {},
       {true, false, false, true, "model_unavailable", nullptr}},
      {"error", {request, R"({"kind":"error"})"}, {}, {}, {true, false, false, true, "error", nullptr}},
  };
  for (const Case& row : cases) {
    // A new chat for each row keeps transcripts apart, and codex as its agent makes claude and pi
    // count as other agents.
    const std::string sid = open_chat({{"harness", "codex"}});
    record_chat(sid, row.lines, row.page, 300);
    // The config outlives a row, so each row sets or clears the default; otherwise the "codex" of
    // one row would still be there for the next.
    if (row.default_agent)
      ASSERT_TRUE(data.write_config_value("default_agent", *row.default_agent));
    else
      ASSERT_TRUE(data.write_config_value("default_agent", nullptr));
    auto got = value("practice_check", {{"sid", sid}});
    const PracticeTestJson judged = {got["ran"],    got["changed"], got["fixed"],
                                     got["failed"], got["reason"],  got["alt"]};
    EXPECT_EQ(judged, row.expected) << row.name;
    EXPECT_EQ(got["running"], false) << row.name;
    EXPECT_EQ(got["harness"], "codex") << row.name;
  }
}

TEST_F(PracticeCommandsTest, RetryComesBackToThePracticeChat) {
  EXPECT_EQ(error("practice_retry", {{"sid", "gone"}, {"text", "again"}}),
            "That practice chat is gone \u2014 open the practice project again.");
  // The attempt is counted although the chat does not exist.
  EXPECT_EQ(take_analytics(), std::vector<std::string>{R"(practice {"from":"window","action":"try_again"})"});
  const std::string sid = open_chat();
  const std::string other = open_chat();
  (void)hub.take_open_chat();
  // The chat opened last is the active one, so the retry of the first has something to change. The
  // hub was emptied just before for the same reason.
  ASSERT_EQ(turn::active_chat_id(context->turn), other);
  take_analytics();

  // The chat is active and waits for the hub before its request goes; the send's failure (no agent
  // runs in this test) is the command's answer and undoes neither.
  auto reply = invoke("practice_retry", {{"sid", sid}, {"text", "Try again"}, {"via", "card"}});
  EXPECT_EQ(turn::active_chat_id(context->turn), sid);
  EXPECT_EQ(hub.take_open_chat(), (HubChat{practice_folder(), sid, "practice"}));
  EXPECT_EQ(take_analytics(), std::vector<std::string>{R"(practice {"from":"card","action":"try_again"})"});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "Claude Code can't run here.");
}

TEST_F(PracticeCommandsTest, OnboardingWindowAndTheCardsWayBack) {
  // With no onboarding window there is nothing to go back to: the answer is false and no analytics
  // line is queued.
  EXPECT_EQ(value("practice_to_setup", {{"action", "back_to_setup"}}), false);
  EXPECT_EQ(value("practice_card_state", PracticeTestJson::object()),
            (PracticeTestJson{{"folder", nullptr}, {"setup", false}}));
  EXPECT_TRUE(take_analytics().empty());

  ASSERT_TRUE(data.write_config_value("onboarding_step", 3));
  value("open_onboarding", PracticeTestJson::object());
  ASSERT_TRUE(shell->has_window("onboarding"));
  // Onboarding is not finished yet, so opening its window keeps the saved step 3. The end of this
  // test shows the opposite once "onboarded" is true.
  EXPECT_EQ(data.read_config()["onboarding_step"], 3);
  // An action it does not know is counted as "back_to_setup", as the first expected line below
  // shows, while "finish_from_card" keeps its name.
  EXPECT_EQ(value("practice_to_setup", {{"action", "something"}}), true);
  EXPECT_EQ(value("practice_to_setup", {{"action", "finish_from_card"}}), true);
  value("practice_note", {{"action", "dismiss"}, {"from", "Big Card"}});
  value("practice_note", {{"action", "continue_anyway"}, {"reason", "no_agent"}});
  value("practice_note", {{"action", "open"}, {"from", "card"}});
  // Five calls give four lines, because the note with action "open" is not queued. An origin
  // outside the known ones becomes "other", and a missing one becomes "window".
  EXPECT_EQ(take_analytics(),
            (std::vector<std::string>{
                R"(practice {"from":"card","action":"back_to_setup"})",
                R"(practice {"from":"card","action":"finish_from_card"})",
                R"(practice {"from":"other","action":"dismiss"})",
                R"(practice {"from":"window","reason":"no_agent","action":"continue_anyway"})",
            }));

  std::vector<std::string> events;
  // Paused by hand, so that the check after the finish proves the finish itself clears it.
  hub.set_onboarding_paused(true);
  auto reply = invoke_hearing("onboarding_finish", {{"folder", "   "}}, events);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_FALSE(hub.onboarding_paused());
  EXPECT_FALSE(shell->has_window("onboarding"));
  EXPECT_EQ(data.read_config()["onboarded"], true);
  EXPECT_EQ(data.read_config()["onboarding_step"], nullptr);
  EXPECT_NE(std::find(events.begin(), events.end(), R"(lumo://practice-card {"folder":null,"setup":false})"),
            events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "lumo://onboarding-done null"), events.end());
  // The folder was spaces only, so no new project waits for the hub; the real path at the end of
  // the test does.
  EXPECT_EQ(hub.take_new_project(), std::nullopt);
  EXPECT_EQ(take_analytics(), std::vector<std::string>{R"(onboarding_done {"open_at_login":true})"});

  // Opened again after onboarding: from its first step.
  ASSERT_TRUE(data.write_config_value("onboarding_step", 4));
  value("open_onboarding", PracticeTestJson::object());
  EXPECT_TRUE(shell->has_window("onboarding"));
  // Step 4 was written just above, so null here means that opening the window cleared it.
  EXPECT_EQ(data.read_config()["onboarding_step"], nullptr);
  value("onboarding_finish", {{"folder", "/work/site"}});
  EXPECT_EQ(hub.take_new_project(), "/work/site");
}

}  // namespace
}  // namespace lumo::commands
