// The terminal commands over the real bridge, the way the bottom panel calls them: a chat's
// terminal opened in its workspace folder, typed into, resized, listed and closed, with the
// argument checks and refusals.
#include "commands/TerminalCommands.h"

#include "BridgeCommandFixture.h"
#include "Eventually.h"
#include "RecordedAnalytics.h"
#include "SampleRecords.h"
#include "base/Base64.h"
#include "commands/ChatResumeCommands.h"
#include "platform/ProcessCommand.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "terminal/TerminalOutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using TcJson = nlohmann::json;

// The fixture drives the commands as a page does: each call goes out as an invoke frame and its
// reply is picked from the frames that come back. Each frame is read by next_frame_or_null, which
// files terminal output and other events as it goes, so nothing that arrives while a test waits
// for a reply is lost.
class TerminalCommandsTest : public testing::BridgeCommandFixture {
 protected:
  static void SetUpTestSuite() { platform::start_child_thread(base::Clock::system(), base::Logger::standard()); }

  void SetUp() override {
    BridgeCommandFixture::SetUp();
    stand_ins.analytics = &actions;
    add_terminal_commands(*registry);
    add_chat_resume_commands(*registry);
    // The commands are registered before the bridge starts. The folder and the saved chat come
    // next, because term_open with an unknown sid is refused; most tests open their terminals for
    // "c1".
    start_bridge();
    fs::create_directories(project);
    records::Session chat;
    chat.id = "c1";
    chat.folder = project.string();
    chat.harness = "claude";
    chat.created = 1;
    chat.updated = 1;
    store::save_session(data, project.string(), chat);
  }

  void TearDown() override {
    // The terminals hang off the fixture's context, so they are closed before the base class takes
    // its own parts down.
    context->terminal.terminals.close_all_terminals();
    BridgeCommandFixture::TearDown();
  }

  // The reply of one call, keeping the events that come before it.
  TcJson call_keeping_events(const std::string& command, const TcJson& args) {
    stand_ins.rewire();
    const std::uint64_t id = next_frame++;
    page->send(TcJson{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    for (;;) {
      TcJson frame = next_frame_or_null();
      // Silence becomes a failed reply: ok() then reports the command's name, and refused()
      // returns this text, which matches no expected refusal.
      if (frame.is_null()) return TcJson{{"ok", false}, {"error", "no reply to " + command}};
      // Frames of another kind or with another id are passed over; an event among them has already
      // been stored.
      if (frame["type"] == "reply" && frame["id"] == id) return frame;
    }
  }
  TcJson ok(const std::string& command, const TcJson& args) {
    TcJson frame = call_keeping_events(command, args);
    EXPECT_EQ(frame["ok"], true) << command << ": " << frame.dump();
    // The check above doesn't stop the test. A refused call carries no value, so the caller gets
    // null here.
    return frame["value"];
  }
  std::string refused(const std::string& command, const TcJson& args) {
    TcJson frame = call_keeping_events(command, args);
    EXPECT_EQ(frame["ok"], false) << command;
    return frame.value("error", "");
  }
  // Reads the page's frames until the terminal's output holds `text`; false when the page stops.
  bool output_until(const std::string& id, std::string_view text) {
    // The search covers everything the terminal has printed since it was opened, so text that came
    // in with an earlier reply counts at once. The terminal also echoes what is typed, so `text`
    // must be something the typed line itself doesn't contain.
    while (output[id].find(text) == std::string::npos)
      if (next_frame_or_null().is_null()) return false;
    return true;
  }
  TcJson next_frame_or_null() {
    auto text = page->receive();
    // A null frame stands for nothing received, either because the wait ran out or because the
    // page has ended.
    if (!text) return nullptr;
    TcJson frame = TcJson::parse(*text);
    if (frame["type"] == "event") {
      // Output comes in pieces, each encoded by itself, so each is decoded and then joined to its
      // terminal's text. Data that can't be decoded adds nothing. Other events are kept as their
      // name, a space and the payload.
      if (frame["event"] == "lumo://term-data")
        output[frame["payload"]["id"]] += base::base64_decode(frame["payload"]["data"].get<std::string>()).value_or("");
      else
        events.push_back(frame["event"].get<std::string>() + " " + frame["payload"].dump());
    }
    return frame;
  }

  testing::TempDir projects;
  // Built from `projects`, so it must stay declared after it.
  fs::path project = projects / "app";
  lumo::testing::RecordedAnalytics actions;
  std::map<std::string, std::string> output;
  std::vector<std::string> events;
};

TEST_F(TerminalCommandsTest, OpenTypeResizeListAndClose) {
  TcJson opened = ok("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"cols", 80}, {"rows", 24}});
  const std::string id = opened["id"];
  EXPECT_EQ(opened, (TcJson{{"id", id}, {"n", 1}, {"busy", nullptr}, {"exited", false}}));
  EXPECT_EQ(actions.event_actions(), std::vector<std::string>{"workspace terminal_open {}"});

  EXPECT_EQ(ok("term_write", {{"id", id}, {"data", ""}}), nullptr);
  // The carriage return is the Enter key. The echoed line shows the variable's name, so "hi c1"
  // can only come from the shell having run it.
  EXPECT_EQ(ok("term_write", {{"id", id}, {"data", "echo \"hi $LUMO_SESSION_ID\"\r"}}), nullptr);
  ASSERT_TRUE(output_until(id, "hi c1\r\n")) << output[id];
  // Decoded as 16-bit numbers first, then clamped.
  EXPECT_EQ(ok("term_resize", {{"id", id}, {"cols", 3}, {"rows", 1000}}), nullptr);
  EXPECT_EQ(refused("term_resize", {{"id", id}, {"cols", 70000}, {"rows", 24}}),
            "invalid args `cols` for command `term_resize`: invalid value: integer `70000`, expected u16");
  // stty prints rows first: the 1000 rows asked for became 500 and the 3 columns became 10. The
  // refused resize in between changed neither.
  ok("term_write", {{"id", id}, {"data", "stty size\r"}});
  ASSERT_TRUE(output_until(id, "500 10\r\n")) << output[id];

  // Numbers: given ones are kept, the next is one above the highest.
  TcJson third = ok("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"n", 3}, {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(third["n"], 3);
  TcJson fourth = ok("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(fourth["n"], 4);
  // The folder given here isn't the chat's, and the list is still complete: the sid picks the
  // terminals.
  TcJson listed = ok("term_list", {{"folder", "/any"}, {"sid", "c1"}});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["n"], 1);
  EXPECT_EQ(listed[1]["n"], 3);
  EXPECT_EQ(listed[2]["n"], 4);

  EXPECT_EQ(ok("term_close", {{"id", id}}), nullptr);
  // Closing a closed terminal is accepted, while writing to it or resizing it is refused.
  EXPECT_EQ(ok("term_close", {{"id", id}}), nullptr);
  EXPECT_EQ(refused("term_write", {{"id", id}, {"data", "x"}}), "that terminal has closed");
  EXPECT_EQ(refused("term_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}), "that terminal has closed");
  // Three opens and two closes have gone by, and the frames read so far must hold one such notice.
  EXPECT_EQ(std::count(events.begin(), events.end(), R"(lumo://terms {"sid":"c1"})"), 1);
  EXPECT_EQ(ok("term_list", {{"folder", "/any"}, {"sid", "c1"}}).size(), 2u);
}

// A page that acknowledges a terminal's output follows it: past what may wait for it the output
// stops, and what the page acknowledges lets the rest come, to its end.
TEST_F(TerminalCommandsTest, APageThatAcknowledgesOutputSetsItsPace) {
  const std::string id =
      ok("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"cols", 80}, {"rows", 24}})["id"];
  // Acknowledging zero bytes before there is much output marks this page as one that acknowledges,
  // so the pacing holds from the start.
  EXPECT_EQ(ok("term_ack", {{"id", id}, {"bytes", 0}}), nullptr);
  // The sum keeps the echoed command from matching: it shows end-$((6*7)), and only the shell's
  // own output says end-42.
  ok("term_write",
     {{"id", id}, {"data", "head -c 12000000 /dev/zero | tr '\\0' x; echo; echo end-$((6*7))\r"}});
  while (output[id].size() <= terminal::kTerminalUnackedBytes)
    ASSERT_FALSE(next_frame_or_null().is_null()) << output[id].size();
  // Half a second without a frame is taken to mean that the output has stopped. The long wait is
  // put back afterwards for the slower steps.
  page->set_timeout(std::chrono::milliseconds(500));
  while (!next_frame_or_null().is_null()) {
  }
  page->set_timeout(std::chrono::seconds(60));
  // The limit may be overrun by up to two events' worth of output.
  EXPECT_LE(output[id].size(), terminal::kTerminalUnackedBytes + 2 * terminal::kTerminalEventBytes);
  std::size_t acked = 0;
  // Each pass acknowledges when there is new output and otherwise waits for another frame. Running
  // out of frames here fails the test, as the output would have stopped before its end.
  while (output[id].find("end-42") == std::string::npos) {
    if (output[id].size() > acked) {
      EXPECT_EQ(ok("term_ack", {{"id", id}, {"bytes", output[id].size() - acked}}), nullptr);
      acked = output[id].size();
    } else {
      ASSERT_FALSE(next_frame_or_null().is_null()) << output[id].size();
    }
  }
  // An unbroken run of all the bytes shows that the pause dropped nothing and put nothing in
  // between.
  EXPECT_NE(output[id].find(std::string(12'000'000, 'x')), std::string::npos);
  EXPECT_EQ(refused("term_ack", {{"id", id}}),
            "invalid args `bytes` for command `term_ack`: command term_ack missing required key bytes");
  EXPECT_EQ(refused("term_ack", {{"id", "gone"}, {"bytes", 1}}), "that terminal has closed");
}

TEST_F(TerminalCommandsTest, OpensInTheChatsWorkspaceWithItsVariables) {
  const fs::path tree = projects / "nile";
  fs::create_directories(tree);
  store::save_workspace(data, testing::worktree_record(project, "w1", "nile", tree));
  store::save_session(data, project.string(), testing::claude_chat_record(project, "c2", "w1"));

  const std::string id = ok("term_open", {{"folder", project.string()}, {"sid", "c2"}, {"cols", 200}, {"rows", 24}})["id"];
  // The last expansion prints "port" when LUMO_PORT is set and not empty, so the test needn't know
  // the number.
  ok("term_write", {{"id", id}, {"data", "echo \"at:$PWD|$LUMO_WORKSPACE_NAME|$LUMO_ROOT_PATH|${LUMO_PORT:+port}\"\r"}});
  const std::string expected = "at:" + tree.string() + "|nile|" + project.string() + "|port\r\n";
  EXPECT_TRUE(output_until(id, expected)) << output[id];
}

// What still runs for the chat names the command its terminal runs, and nothing once the
// terminal is back at its prompt.
TEST_F(TerminalCommandsTest, ChatBusyNamesTheCommandATerminalRuns) {
  const TcJson chat = {{"folder", project.string()}, {"sid", "c1"}};
  const std::string id = ok("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"cols", 80}, {"rows", 24}})["id"];
  EXPECT_EQ(ok("chat_busy", chat), TcJson::array());
  ok("term_write", {{"id", id}, {"data", "sleep 30\r"}});
  TcJson busy;
  // The shell takes a moment to start the command, so the question is repeated. `busy` keeps the
  // latest answer for the failure message.
  EXPECT_TRUE(lumo::testing::eventually([&] { return (busy = ok("chat_busy", chat)) == TcJson::array({"sleep 30"}); }))
      << busy.dump();
  // This byte is Ctrl-C, which interrupts the sleep long before its 30 seconds are up.
  ok("term_write", {{"id", id}, {"data", "\x03"}});
  EXPECT_TRUE(lumo::testing::eventually([&] { return (busy = ok("chat_busy", chat)) == TcJson::array(); }))
      << busy.dump();
}

TEST_F(TerminalCommandsTest, RefusalsAndShells) {
  EXPECT_EQ(refused("term_open", {{"folder", project.string()}, {"sid", "nobody"}, {"cols", 80}, {"rows", 24}}),
            "no such chat");
  EXPECT_EQ(refused("term_list", {{"sid", "c1"}}),
            "invalid args `folder` for command `term_list`: command term_list missing required key folder");
  EXPECT_EQ(refused("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"n", -1}, {"cols", 80}, {"rows", 24}}),
            "invalid args `n` for command `term_open`: invalid value: integer `-1`, expected u32");
  // The attempts are counted all the same.
  EXPECT_EQ(actions.event_actions().size(), 1u);
  // The stand-ins search no folders: only /bin/sh is found, and bash, the default, is missing.
  TcJson shells = ok("terminal_shells", TcJson::object());
  // "choice" is the wanted shell and "now" the one used: bash isn't found, so cmd, labelled sh,
  // takes its place and "missing" is true. Scripts choose cmd, which is found.
  EXPECT_EQ(shells, (TcJson{{"choice", "bash"},
                            {"now", "cmd"},
                            {"nowLabel", "sh"},
                            {"missing", true},
                            {"default", "sh"},
                            {"pwsh", false},
                            {"bash", false},
                            {"cmd", true},
                            {"scripts", {{"choice", "cmd"}, {"now", "cmd"}, {"nowLabel", "sh"}, {"missing", false}}}}));
}

}  // namespace
}  // namespace lumo::commands
