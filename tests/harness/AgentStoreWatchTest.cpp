/*
 * These tests cover the way from a changed path to the sync requests it causes. agent_session_dirs
 * works out the watched folders from the home folder and the environment, agent_store_file_change
 * turns a path below them into an event or nothing, and agent_store_batch_syncs merges a batch of
 * events into requests by project and agent. The paths are plain text and no files are made for
 * them.
 */
#include "harness/histories/AgentStoreWatch.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

using records::HarnessId;

TEST(AgentStoreWatchTest, SessionFilesCountForTheirAgentByTheFolderThatHoldsThem) {
  // With no variables set, the folders are the default ones below "/h". The dereference relies on
  // a home being given, since without one the result is empty.
  const AgentSessionDirs dirs = *agent_session_dirs(std::filesystem::path("/h"), platform::EnvVars::of({}));
  struct Case {
    std::string path;
    std::optional<AgentStoreEvent> event;
  };
  const auto change = [](std::string path, std::optional<std::string> id, HarnessId agent) {
    return AgentStoreEvent{AgentStoreEvent::Kind::FileChange, path, std::move(id), agent};
  };
  // The rows come in near pairs, so that one differing part decides. A Claude file counts directly
  // inside a project folder, whose name becomes the id, but not beside or deeper than that. Codex
  // files count at date depth and carry no id. SQLite puts new writes in the "-wal" file first, so
  // a change there counts like one to the database, while "-shm" is left out.
  const Case cases[] = {
      {"/h/.claude/projects/-p-app/0b5e.jsonl", change("/h/.claude/projects/-p-app/0b5e.jsonl", "-p-app", HarnessId::Claude)},
      {"/h/.claude/projects/-p-app/0b5e/subagents/a.jsonl", std::nullopt},  // three levels down
      {"/h/.claude/projects/-p-app/0b5e.json", std::nullopt},
      {"/h/.claude/projects/x.jsonl", std::nullopt},
      {"/h/.codex/sessions/2026/12/17/rollout-1.jsonl", change("/h/.codex/sessions/2026/12/17/rollout-1.jsonl", std::nullopt, HarnessId::Codex)},
      {"/h/.codex/sessions/2026/12/17/rollout-1.jsonl.tmp", std::nullopt},
      {"/h/.gemini/antigravity-cli/conversation_summaries.db-wal", change("/h/.gemini/antigravity-cli/conversation_summaries.db-wal", std::nullopt, HarnessId::Gemini)},
      {"/h/.gemini/antigravity-cli/conversation_summaries.db", change("/h/.gemini/antigravity-cli/conversation_summaries.db", std::nullopt, HarnessId::Gemini)},
      {"/h/.gemini/antigravity-acp/conversations/c1.meta", change("/h/.gemini/antigravity-acp/conversations/c1.meta", std::nullopt, HarnessId::Gemini)},
      {"/h/.gemini/antigravity-acp/brain/b1/.system_generated/logs/transcript.jsonl", change("/h/.gemini/antigravity-acp/brain/b1/.system_generated/logs/transcript.jsonl", std::nullopt, HarnessId::Gemini)},
      {"/h/.gemini/antigravity-cli/brain/b1/.system_generated/logs/other.jsonl", std::nullopt},
      {"/h/.gemini/settings.json", std::nullopt},
      {"/h/.gemini/tmp/ab12/chats/session-1.jsonl", change("/h/.gemini/tmp/ab12/chats/session-1.jsonl", "ab12", HarnessId::Gemini)},
      {"/h/.gemini/tmp/ab12/chats/session-1.json", std::nullopt},  // only "jsonl" counts there
      {"/h/.gemini/tmp/ab12/logs/session-1.jsonl", std::nullopt},
      {"/h/.pi/agent/sessions/--p-app--/2026.jsonl", change("/h/.pi/agent/sessions/--p-app--/2026.jsonl", "--p-app--", HarnessId::Pi)},
      {"/h/.pi/agent/sessions/2026.jsonl", std::nullopt},
      {"/h/.local/share/opencode/opencode.db-wal", change("/h/.local/share/opencode/opencode.db-wal", std::nullopt, HarnessId::OpenCode)},
      {"/h/.local/share/opencode/opencode.db-shm", std::nullopt},
      {"/h/.local/share/opencode/log/opencode.db", std::nullopt},
      {"/h/.claude/projects", std::nullopt},  // a watched folder itself
      {"/h/notes.jsonl", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_store_file_change(dirs, c.path), c.event) << c.path;
}

TEST(AgentStoreWatchTest, TheAgentsFolderVariablesMoveThePiAndGeminiFolders) {
  const auto dirs = agent_session_dirs(std::filesystem::path("/h"),
                                       platform::EnvVars::of({{"PI_CODING_AGENT_DIR", "/pi"}, {"GEMINI_HOME", "/g"}}));
  // The test stops here if there are no folders, because the next lines dereference them.
  ASSERT_TRUE(dirs);
  // The Pi variable names the agent's folder and "sessions" is added to it, while GEMINI_HOME is
  // taken as it stands.
  EXPECT_EQ(dirs->pi_sessions, "/pi/sessions");
  EXPECT_EQ(dirs->gemini_home, "/g");
  EXPECT_EQ(dirs->gemini_tmp, "/h/.gemini/tmp");  // the temporary folder stays in the home
  // A Gemini home outside the home folder: its Antigravity files count, the tmp rule is not in its way.
  EXPECT_TRUE(agent_store_file_change(*dirs, "/g/antigravity-cli/conversation_summaries.db"));
  // A variable holding only spaces counts as unset, so the default below the home folder applies.
  EXPECT_EQ(agent_session_dirs(std::filesystem::path("/h"), platform::EnvVars::of({{"GEMINI_HOME", "  "}}))->gemini_home,
            "/h/.gemini");
  // Neither a home nor a variable leaves nothing to build a folder from, which gives no result
  // instead of paths at the root.
  EXPECT_EQ(agent_session_dirs(std::nullopt, platform::EnvVars::of({})), std::nullopt);
}

TEST(AgentStoreWatchTest, ABatchSyncsEachProjectAndAgentItConcernsOnce) {
  const auto change = [](std::string path, std::optional<std::string> id, HarnessId agent) {
    return AgentStoreEvent{AgentStoreEvent::Kind::FileChange, path, std::move(id), agent};
  };
  // Two different files of the same Claude folder, which have to end in a single request.
  const AgentStoreEvent claude_a1 = change("/c/-a/1.jsonl", "-a", HarnessId::Claude);
  const AgentStoreEvent claude_a2 = change("/c/-a/2.jsonl", "-a", HarnessId::Claude);
  const AgentStoreEvent codex = change("/x/r.jsonl", std::nullopt, HarnessId::Codex);
  const AgentStoreEvent opencode = change("/o/opencode.db", std::nullopt, HarnessId::OpenCode);
  // Claude Code's changes concern project /a; Codex's /b; OpenCode's every project.
  const ConcernsProject concerns = [](const AgentStoreEvent& e, std::string_view folder) {
    if (e.agent == HarnessId::Claude) return folder == "/a";
    if (e.agent == HarnessId::Codex) return folder == "/b";
    return true;
  };
  // The order matters: requests for one event follow the order of this list.
  const std::vector<std::string> known = {"/a", "/b"};
  using S = SessionsSyncRequest;
  struct Case {
    std::vector<AgentStoreEvent> batch;
    std::vector<SessionsSyncRequest> syncs;
  };
  // Requests follow the events first and the known folders second. For codex, claude_a1, opencode
  // that gives /b Codex, /a Claude, then OpenCode for /a and /b. A rescan mark anywhere in the
  // batch replaces the single requests, even those of events before it, by one request without an
  // agent for each known project. A folder mark alone asks for nothing.
  const Case cases[] = {
      {{claude_a1, claude_a2}, {S{"/a", HarnessId::Claude}}},
      {{codex, claude_a1, opencode},
       {S{"/b", HarnessId::Codex}, S{"/a", HarnessId::Claude}, S{"/a", HarnessId::OpenCode}, S{"/b", HarnessId::OpenCode}}},
      {{claude_a1, AgentStoreEvent::rescan_mark(), codex}, {S{"/a", std::nullopt}, S{"/b", std::nullopt}}},
      {{AgentStoreEvent::folder_mark()}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_store_batch_syncs(c.batch, known, concerns), c.syncs);
}

}  // namespace
}  // namespace lumo::harness
