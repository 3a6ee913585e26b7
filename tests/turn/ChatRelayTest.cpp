// What reaches the live voice about a chat: the voice that says it, the texts with the prefixes
// that name the project, workspace and chat, and the relays of a project's first read.
#include "turn/ChatRelay.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "TempDir.h"
#include "TurnFixture.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::turn {
namespace {

namespace fs = std::filesystem;

}  // namespace

// The voice's side: every relay handed to it.
class ChatRelayRecorder final : public VoiceRelay {
 public:
  // Returns the project folder a test sets, or nothing when the voice is not on a project.
  std::optional<std::string> voice_active_chat() override { return on_project; }
  void queue_voice_relay(VoiceRelayItem item) override { items.push_back(std::move(item)); }
  std::optional<std::string> on_project;
  std::vector<VoiceRelayItem> items;
};

namespace {

class ChatRelayTest : public ::testing::Test {
 protected:
  // The project is a real folder inside the temporary home. The members are already built when
  // this body runs, so project has its value.
  ChatRelayTest() { fs::create_directories(project); }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next call reads it.
  void settings(std::string_view json) { std::ofstream(*data.config_file_path()) << json; }
  // Makes a chat in the store, then changes the title and, if a name is given, the workspace.
  // These changes are made on a copy in memory, so the session is saved again at the end.
  records::Session chat(std::string title, std::optional<std::string> workspace_name = std::nullopt,
                        bool naming = false) {
    records::Session made = store::create_session(data, project, "claude");
    made.title = std::move(title);
    if (workspace_name) {
      records::Workspace workspace;
      // Built from the chat's own id, so two chats in one test never share a workspace.
      workspace.id = "ws-" + made.id;
      workspace.folder = project;
      workspace.name = *workspace_name;
      workspace.state = "active";
      workspace.naming = naming;
      store::save_workspace(data, workspace);
      made.workspace_id = workspace.id;
    }
    store::save_session(data, project, made);
    return made;
  }

  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  std::string project = (home.path() / "my-app").string();
  ChatRelayRecorder voice;
};

TEST_F(ChatRelayTest, TheVoiceAndThePrefixFollowTheCrossChatSettings) {
  const std::string titled = chat("Fix login", "feature-x").id;
  const std::string blank = chat("   ").id;
  const std::string naming = chat("Tidy", "tmp", true).id;
  struct Case {
    const char* settings;
    std::optional<std::string> sid;
    std::string text;
    std::optional<std::string> route;
    std::string said;
  };
  // With no setting on, the relay goes to the chat itself and the text is unchanged. voice_router
  // sends it to "route" and names project and chat; the other two settings add the workspace,
  // which is "root" for a chat without one and "new chat" while naming is set, whatever its stored
  // name. The string "yes" doesn't turn a setting on, and text that already starts with "From
  // project" gets no second prefix.
  const Case cases[] = {
      {"{}", titled, "Done.", titled, "Done."},
      {"{}", std::nullopt, "Done.", std::nullopt, "Done."},
      {R"({"voice_router":true})", titled, "Done.", "route", R"(From project "my-app", chat "Fix login": Done.)"},
      {R"({"voice_router":true})", blank, "Done.", "route", R"(From project "my-app", chat "New chat": Done.)"},
      {R"({"voice_router":true})", std::nullopt, "Done.", "route", "Done."},
      {R"({"voice_router":"yes"})", titled, "Done.", titled, "Done."},
      {R"({"voice_super_plus":true})", titled, "Done.", "route",
       R"(From project "my-app", workspace "feature-x", chat "Fix login": Done.)"},
      {R"({"voice_mega":true})", blank, "Done.", "route",
       R"(From project "my-app", workspace "root", chat "New chat": Done.)"},
      {R"({"voice_mega":true})", naming, "Done.", "route",
       R"(From project "my-app", workspace "new chat", chat "Tidy": Done.)"},
      {R"({"voice_mega":true})", titled, "From project \"x\": Done.", "route", "From project \"x\": Done."},
      // A chat that does not load: no long prefix, the title "New chat".
      {R"({"voice_mega":true})", "gone", "Done.", "route", R"(From project "my-app", chat "New chat": Done.)"},
  };
  for (const Case& c : cases) {
    settings(c.settings);
    voice.items.clear();
    // The false and the 7 are there to be found again in the item's relay and turn fields,
    // whatever the route.
    queue_relay_for_chat(data, voice, RelayRequest{project, c.sid, false, c.text, 7});
    ASSERT_EQ(voice.items.size(), 1u);
    const VoiceRelayItem& item = voice.items[0];
    EXPECT_EQ(item.route, c.route) << c.settings << " " << c.sid.value_or("-");
    EXPECT_EQ(item.text, c.said) << c.settings << " " << c.sid.value_or("-");
    EXPECT_EQ(item.relay, std::optional<bool>(false));
    EXPECT_EQ(item.turn, std::optional<std::uint64_t>(7));
    if (c.sid) {
      // The item names its chat as project and id even when the route is "route", so the source
      // isn't lost.
      EXPECT_EQ(item.chat, std::make_pair(project, *c.sid));
    } else {
      EXPECT_FALSE(item.chat);
    }
  }
}

TEST(ChatRelayTexts, RepliesRelayedUnlessEmptyOrStopped) {
  EXPECT_EQ(reply_relay_text({.text = "  All tests pass.\n"}), "Relay this to the user, briefly: All tests pass.");
  EXPECT_EQ(reply_relay_text({.text = " \n"}), std::nullopt);
  // A failed turn is not relayed even when it left text behind.
  EXPECT_EQ(reply_relay_text({.failure = "boom", .text = "All tests pass."}), std::nullopt);
  // The stopped flag decides, not the wording: the same "Stopped." without the flag is relayed
  // further down.
  EXPECT_EQ(reply_relay_text({.text = "Stopped.", .stopped = true}), std::nullopt);
  EXPECT_EQ(reply_relay_text({.text = "Stopped. Before that: I read the files.", .stopped = true}), std::nullopt);
  // An agent's reply in the same words is still its reply.
  EXPECT_EQ(reply_relay_text({.text = "Stopped."}), "Relay this to the user, briefly: Stopped.");
  EXPECT_EQ(reply_relay_text({.text = "Stopped the server."}), "Relay this to the user, briefly: Stopped the server.");
  // The name is the last part of the path: a dot is no extension to cut, a closing slash is
  // ignored, and the root stays "/".
  EXPECT_EQ(relay_project_name("/a/my.app"), "my.app");
  EXPECT_EQ(relay_project_name("/a/my-app/"), "my-app");
  EXPECT_EQ(relay_project_name("/"), "/");
}

// Stands in for the agent that reads a project. marks keeps the on and off calls in order, so a
// test can check that each "on" gets its "off".
class ScriptedReads final : public ProjectReads {
 public:
  void set_project_read_chat(std::string_view sid, bool on) override { marks.push_back(std::string(sid) + (on ? " on" : " off")); }
  Result<std::optional<std::string>> project_read_turn(std::string_view, std::string_view,
                                                       std::atomic<bool>& stopped) override {
    // Sets the caller's flag as a stop during the read would, and still returns the outcome, so
    // run_project_read has a summary in hand that it must not use.
    if (stop) stopped = true;
    return outcome;
  }
  void save_project_read_note(std::string_view, std::string_view, std::string_view summary) override {
    notes.emplace_back(summary);
  }

  bool stop = false;
  Result<std::optional<std::string>> outcome = std::optional<std::string>("A CLI in Rust.");
  std::vector<std::string> marks;
  std::vector<std::string> notes;
};

TEST_F(ChatRelayTest, ProjectReadSavesItsSummaryAndRelaysItOnlyWhenWhole) {
  // The file that marks a project as read; its presence shows whether a read counted as whole.
  const fs::path read_marks = *data.project_data_dir(project) / "read.json";
  records::Session odd = chat("x");
  odd.harness = "emacs";
  store::save_session(data, project, odd);
  ScriptedReads reads;
  EXPECT_THAT(run_project_read(data, voice, reads, project, "nope"), lumo::testing::FailsWith("no such chat"));
  EXPECT_THAT(run_project_read(data, voice, reads, project, odd.id), lumo::testing::FailsWith("unknown agent emacs"));
  // Both refusals come before the chat is marked as reading, so there is nothing to switch off
  // again.
  EXPECT_TRUE(reads.marks.empty());

  const std::string sid = chat("Read").id;
  reads.stop = true;
  // A stopped read is no error, but it leaves no mark file and no note.
  EXPECT_TRUE(run_project_read(data, voice, reads, project, sid));
  EXPECT_EQ(reads.marks, (std::vector<std::string>{sid + " on", sid + " off"}));
  EXPECT_FALSE(fs::exists(read_marks));
  EXPECT_TRUE(reads.notes.empty());

  reads.stop = false;
  reads.outcome = Error("the agent failed");
  EXPECT_THAT(run_project_read(data, voice, reads, project, sid), lumo::testing::FailsWith("the agent failed"));
  // The mark is taken off after a failure too; otherwise the chat would stay marked as reading.
  EXPECT_EQ(reads.marks.back(), sid + " off");

  reads.outcome = std::optional<std::string>("A CLI in Rust.");
  EXPECT_TRUE(run_project_read(data, voice, reads, project, sid));  // the voice is elsewhere
  EXPECT_TRUE(fs::exists(read_marks));
  // Just one note after three reads: the stopped one and the failed one saved none.
  EXPECT_EQ(reads.notes, (std::vector<std::string>{"A CLI in Rust."}));
  EXPECT_TRUE(voice.items.empty());
  // The summary is spoken only while the voice is on this project; the run before saved its note
  // but queued nothing.
  voice.on_project = project;
  EXPECT_TRUE(run_project_read(data, voice, reads, project, sid));
  ASSERT_EQ(voice.items.size(), 1u);
  EXPECT_EQ(voice.items[0].text, "Relay this to the user, briefly: A CLI in Rust.");
  // No settings were written in this test, so the relay goes to the chat itself.
  EXPECT_EQ(voice.items[0].route, sid);
}

}  // namespace
}  // namespace lumo::turn

namespace lumo::turn::test {
namespace {

class AgentNoteTest : public TurnFixture {};

TEST_F(AgentNoteTest, ANoteAboutAStoppedTurnIsNotSpoken) {
  ChatRelayRecorder relays;
  const records::Session chat = make_chat();
  // Holds the chat's turn so that the note has a running turn to belong to.
  platform::TurnClaim claim = claims->claim_chat_turn(chat.id, std::chrono::seconds(5));
  const std::uint64_t at = base::Clock::system().now_unix_ms();
  relay_agent_note(data, relays, *claims, project.string(), chat.id, std::nullopt, "Relay this: tests pass", at);
  ASSERT_EQ(relays.items.size(), 1u);
  // The call is given no turn id, so this one was looked up from the running claim.
  EXPECT_EQ(relays.items[0].turn, claim.turn->turn_id);
  EXPECT_EQ(relays.items[0].relay, std::nullopt);

  (void)turns->stop_running_turn(chat.id, platform::StopBy::User, platform::StopSpeed::Quick);
  // The same call with the same time as before; just the stop lies between them, so the stop is
  // what keeps this note from being queued.
  relay_agent_note(data, relays, *claims, project.string(), chat.id, std::nullopt, "Relay this: late", at);
  EXPECT_EQ(relays.items.size(), 1u);
  (void)claims->end_running_turn(std::move(claim), platform::TakeQueue::No);
}

}  // namespace
}  // namespace lumo::turn::test
