// The hand-over of a chat to an agent session that never saw it: the conversation file written
// into the new session's folder, the text that sends the agent to it, and the readings that tell
// whether a chat has anything to hand over.
#include "snapshot/HandoffContext.h"

#include "../workspace/WorkspaceFixture.h"
#include "platform/SystemInfo.h"
#include "store/ChatFolders.h"
#include "store/Transcript.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::read_text;
using testing::write_text;

// Saves a session before each test, so the chat has a folder in the store for its task list and
// transcript. The id holds a dash and an underscore, and the title outer blanks, to show both
// being tidied in the file name and heading.
class HandoffContextTest : public testing::WorkspaceTest {
 protected:
  HandoffContextTest() {
    chat.id = "chat-01_xyz";
    chat.title = " Login work ";
    chat.harness = "claude";
    store::save_session(data, folder, chat);
  }

  // The "ts" at which the local time reads `hh:mm` on 2025-03-07.
  std::uint64_t at(int hh, int mm) {
    // The sum is in seconds, as if the wanted clock time were UTC. Taking off the local offset
    // makes it read the same in any time zone: one hour east of UTC, 09:05 becomes 08:05 UTC. The
    // last step turns seconds into milliseconds.
    const std::int64_t civil = 1'741'305'600 + hh * 3600 + mm * 60;  // 2025-03-07 00:00 UTC
    return static_cast<std::uint64_t>(civil - platform::local_utc_offset_now(clock)) * 1000;
  }
  // Hands the entries over directly, so what a test passes need not be in the stored transcript.
  std::string build(const std::vector<Json>& entries, HandoffMode mode) {
    return build_handoff_context(sources, *data.resolve_project(folder), chat, entries, work, mode);
  }
  // A failed assertion here ends only this helper; the calling test runs on.
  void add_entry(const Json& entry) { ASSERT_TRUE(store::append_transcript_entry(data, folder, chat.id, entry)); }

  records::Session chat;
  // Not created here: building the context makes the folder when it writes the conversation file,
  // and one test blocks that by putting a plain file at this path.
  fs::path work = dir / "work";
  HandoffSources sources{data, &git, {}};
};

TEST_F(HandoffContextTest, WritesTheConversationAndTheText) {
  // Covers each kind of entry the file treats differently, including ones that must leave no trace
  // there: the checkpoint and the messages with blank text.
  const std::vector<Json> entries = {
      {{"kind", "user"}, {"text", "  Make a login page  "}, {"attachments", {"/p/a.png"}}, {"ts", at(9, 5)}},
      {{"kind", "tool"}, {"tool_kind", "Read"}, {"text", "src/login.ts\nmore"}, {"status", "done"}},
      {{"kind", "tool"}, {"tool_kind", "execute"}, {"text", "npm test\nand more"}, {"status", "failed"}},
      {{"kind", "files"}, {"files", {{{"path", "src/login.ts"}, {"added", 12}, {"removed", 3}}}}},
      {{"kind", "tool"}, {"tool_kind", "todo"}, {"text", "plan"}},
      {{"kind", "tool"}, {"text", ""}},
      {{"kind", "tool"}, {"tool_kind", "think"}, {"text", "hard"}, {"status", "error"}},
      {{"kind", "agent"}, {"text", "Login page is done."}, {"ts", at(9, 7)}},
      {{"kind", "stopped"}, {"text", "Stopped by you"}},
      {{"kind", "account_switch"}, {"text", "moved"}},
      {{"kind", "checkpoint"}, {"n", 2}},
      {{"kind", "user"}, {"text", " "}},
      {{"kind", "agent"}, {"text", ""}},
      {{"kind", "user"}, {"text", "Add tests\nplease"}},
  };
  // The task list is read from the chat's own folder in the store and appears in the text word for
  // word.
  write_text(*store::session_dir(data, folder, chat.id) / "tasks.json", R"([{"content":"x"}])");

  // The count of 5 takes in every user and agent entry, the two blank ones too, while the recent
  // messages show only the three with text. Those are put on one line each, so "Add tests" and
  // "please" are joined by a space.
  EXPECT_EQ(build(entries, HandoffMode::TakeOver),
            "[Handoff] You are taking over a chat that Claude Code worked on in this same workspace — the files "
            "here already reflect that work.\n\n"
            "Before anything else, read `.lumo-uploads/handoff-chat01xy.md` — the full conversation so far (5 "
            "messages, oldest first) — and reground on it: what was asked, what was done, what is left. Then start "
            "your reply with 2–3 lines on where things stand.\n\n"
            "The most recent messages:\nYou: Make a login page\nClaude Code: Login page is done.\n"
            "You: Add tests please\n\n"
            "Task list (pending / ongoing / done):\n[{\"content\":\"x\"}]\n\n");
  // Tool entries in a row share one list of steps, and the files entry between them starts a
  // second list. A step shows only the first line of its text, and the statuses "failed" and
  // "error" both read "(failed)". A step with neither kind nor text is just "Tool". Unlike the
  // recent messages, a message here keeps its line breaks.
  EXPECT_EQ(read_text(work / ".lumo-uploads" / "handoff-chat01xy.md"),
            "# Login work\n\n"
            "The conversation so far, oldest first. \"You\" is the user; \"Claude Code\" is the agent that worked "
            "on it.\n"
            "\n## You · 2025-03-07 09:05\n\nMake a login page\n\n(1 attachment)\n"
            "\nClaude Code's steps:\n- Read: src/login.ts\n- Ran: npm test (failed)\n"
            "\nFiles changed by that turn: src/login.ts (+12 −3)\n"
            "\nClaude Code's steps:\n- Updated the task list\n- Tool\n- Think: hard (failed)\n"
            "\n## Claude Code · 2025-03-07 09:07\n\nLogin page is done.\n"
            "\n_stopped: Stopped by you_\n"
            "\n_account switch: moved_\n"
            "\n## You\n\nAdd tests\nplease\n");
  // The pattern matches everything in the folder, this file included, so git doesn't list the
  // hand-over as untracked work.
  EXPECT_EQ(read_text(work / ".lumo-uploads" / ".gitignore"), "*\n");

  // A fork's text ends after the recent messages, task list or not.
  EXPECT_EQ(build({entries[7]}, HandoffMode::Fork),
            "[Handoff] This chat is a fork of a chat that Claude Code worked on, from an earlier point in that "
            "conversation. It runs in a NEW workspace whose files are as they stood at that point.\n\n"
            "Before anything else, read `.lumo-uploads/handoff-chat01xy.md` — the conversation up to the fork "
            "point (1 messages, oldest first) — and reground on it: what was asked, what was done, what is left. "
            "Then start your reply with 2–3 lines on where things stand.\n\n"
            "The most recent messages:\nClaude Code: Login page is done.\n\n");
}

TEST_F(HandoffContextTest, CutsLongTextsAndKeepsTheLastTenMessages) {
  std::vector<Json> entries;
  // Even numbers are the user's and odd ones the agent's. With the long message below that makes
  // eleven, one more than the text keeps, so message 0 drops out and message 1 is the oldest left.
  for (int i = 0; i < 10; ++i)
    entries.push_back({{"kind", i % 2 ? "agent" : "user"}, {"text", "message " + std::to_string(i)}});
  // Longer than both limits, so this one message shows the cut in the text and in the file.
  entries.push_back({{"kind", "agent"}, {"text", std::string(7000, 'w')}});
  // A harness with no known name is called "another agent".
  chat.harness = "somebody";
  const std::string text = build(entries, HandoffMode::FreshSession);
  EXPECT_TRUE(text.starts_with("[Handoff] This chat's earlier session with another agent could not be reopened"));
  EXPECT_EQ(text.find("You: message 0\n"), std::string::npos);
  EXPECT_NE(text.find("another agent: message 1\n"), std::string::npos);
  // The text cuts a message to 800 characters, the ellipsis being the last. The file below allows
  // more: 5999 letters and the ellipsis.
  EXPECT_NE(text.find("another agent: " + std::string(799, 'w') + "…\n"), std::string::npos);
  EXPECT_NE(read_text(work / ".lumo-uploads" / "handoff-chat01xy.md").find(std::string(5999, 'w') + "…\n"),
            std::string::npos);
}

TEST_F(HandoffContextTest, WithoutTheFileTheTextHasNoReadingOrder) {
  // A plain file at this path keeps the folder from being made. The context is still built, but
  // without the paragraph that would send the agent to a file that isn't there.
  write_text(work, "a file where the folder would go");
  EXPECT_EQ(build({{{"kind", "user"}, {"text", "hi"}}}, HandoffMode::Fork),
            "[Handoff] This chat is a fork of a chat that Claude Code worked on, from an earlier point in that "
            "conversation. It runs in a NEW workspace whose files are as they stood at that point.\n\n"
            "The most recent messages:\nYou: hi\n\n");
}

TEST_F(HandoffContextTest, ListsThirtyOfTheWorkspacesChangedFiles) {
  const records::Workspace workspace = add_worktree("w1");
  // One file more than the thirty that are listed. The two-digit names make alphabetical order the
  // same as number order, so f30.txt is the one left for "and 1 more".
  for (int i = 0; i < 31; ++i)
    write_text(fs::path(workspace.directory) / fmt::format("f{:02}.txt", i), "x\n");
  // Ties the chat to the worktree whose changes are to be listed.
  chat.workspace_id = "w1";
  const std::string text = handoff_context_for_chat(sources, folder, chat, workspace.directory, HandoffMode::TakeOver);
  EXPECT_NE(text.find("Files this work changed: f00.txt (not committed), f01.txt (not committed)"), std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("f29.txt (not committed) … and 1 more\n\n")) << text;
  // A fork leaves the list out, though the chat still belongs to the same workspace.
  EXPECT_EQ(build({}, HandoffMode::Fork).find("Files this work changed"), std::string::npos);
}

TEST(HandoffContext, FileNameKeepsEightLettersAndDigits) {
  // Dashes, underscores and dots are skipped before counting, so the eight kept are "ab12cdef" and
  // "gh" is cut off. An id with no letter or digit still gives a file name.
  EXPECT_EQ(handoff_file_name("ab-12_cd.efgh"), "handoff-ab12cdef.md");
  EXPECT_EQ(handoff_file_name("--"), "handoff-.md");
}

TEST(HandoffContext, HandoffSentences) {
  // The first argument picks the sentence: false for a change of agent, true for an agent whose
  // own session couldn't be reopened.
  EXPECT_EQ(agent_handoff_sentence(false, "Claude Code", "Codex"),
            "Continuing with Codex — it got the conversation from Claude Code");
  EXPECT_EQ(agent_handoff_sentence(true, "Codex", "Codex"),
            "Couldn't reopen Codex's own session — gave it the conversation instead");
}

TEST(HandoffContext, LastTurnToolUse) {
  const auto entries = [](std::initializer_list<std::string_view> kinds) {
    std::vector<Json> out;
    for (std::string_view kind : kinds)
      out.push_back(kind == "said" ? Json{{"kind", "user"}, {"said", true}} : Json{{"kind", kind}});
    return out;
  };
  EXPECT_FALSE(last_turn_has_tool_use({}));
  // Without a user entry the whole list counts as the last turn.
  EXPECT_TRUE(last_turn_has_tool_use(entries({"tool", "agent"})));
  // A relayed entry doesn't start a turn, so the tool before it still belongs to the last one.
  EXPECT_TRUE(last_turn_has_tool_use(entries({"user", "tool", "said"})));
  // The second user entry starts a new turn, which leaves the tool in the one before.
  EXPECT_FALSE(last_turn_has_tool_use(entries({"user", "tool", "user", "agent"})));
}

TEST_F(HandoffContextTest, PriorExchange) {
  EXPECT_FALSE(has_prior_exchange(data, folder, chat.id));
  add_entry({{"kind", "user"}, {"text", "plan it"}});
  add_entry({{"kind", "model_unavailable"}, {"plan", true}});
  // One request that met only an unavailable model leaves nothing to hand over.
  EXPECT_FALSE(has_prior_exchange(data, folder, chat.id));
  add_entry({{"kind", "user"}, {"text", "again"}});
  add_entry({{"kind", "tool"}});
  add_entry({{"kind", "model_unavailable"}, {"plan", true}});
  EXPECT_TRUE(has_prior_exchange(data, folder, chat.id));

  records::Session other = store::create_session(data, folder, "claude");
  store::append_transcript_entry(data, folder, other.id, {{"kind", "user"}, {"text", "one"}});
  // A lone message is not yet an exchange; a second one makes it so, even with no reply from the
  // agent.
  EXPECT_FALSE(has_prior_exchange(data, folder, other.id));
  store::append_transcript_entry(data, folder, other.id, {{"kind", "user"}, {"text", "two"}});
  EXPECT_TRUE(has_prior_exchange(data, folder, other.id));
}

}  // namespace
}  // namespace lumo::snapshot
