/*
 * These tests check how a change in an agent's session store is matched to the projects it
 * concerns. The fixture makes real project folders and saves one workspace whose worktree belongs
 * to the project `app`. A table of changes is then run against the known folders through
 * is_agent_store_change, which works from the saved workspace, from session files on disk and from
 * names derived from folder paths. A last test covers the earlier step, where agent_store_change
 * turns a file change into the kind that the matching takes.
 */
#include "harness/histories/AgentStoreMatch.h"

#include "harness/histories/PiSessions.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Digest.h"
#include "platform/DataFolder.h"
#include "platform/ProjectKey.h"
#include "records/Workspace.h"
#include "store/AgentIndexCache.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

using lumo::testing::TempDir;
using lumo::testing::write_text;
using Kind = AgentStoreChange::Kind;
namespace fs = std::filesystem;

// Separators and the drive colon turn into dashes, so "C:\work\proj" becomes "C--work-proj" inside
// the outer pairs of dashes. Leading separators are dropped, both of them for a network share, and
// the dot in "my.app" stays.
TEST(PiSessions, SessionFolderNames) {
  EXPECT_EQ(pi_session_dir_name("C:\\work\\proj"), "--C--work-proj--");
  EXPECT_EQ(pi_session_dir_name("\\\\server\\share\\proj"), "--server-share-proj--");
  EXPECT_EQ(pi_session_dir_name("/home/me/my.app"), "--home-me-my.app--");
}

class AgentStoreMatchTest : public ::testing::Test {
 protected:
  // The folders are made first because fs::canonical throws on a path that doesn't exist. The
  // saved workspace ties the worktree to `app`, which is why changes in the worktree are later
  // expected to count for `app`.
  void SetUp() override {
    fs::create_directories(projects / "app");
    fs::create_directories(projects / "other");
    fs::create_directories(projects / "worktree");
    app = fs::canonical(projects / "app").string();
    other = fs::canonical(projects / "other").string();
    records::Workspace w;
    w.id = "w1";
    w.folder = app;
    w.name = "ws";
    w.directory = fs::canonical(projects / "worktree").string();
    w.branch = "lumo/w1";
    w.base_branch = "main";
    w.state = "active";
    w.created = 1;
    w.updated = 1;
    store::save_workspace(data, w);
  }

  // Writes a Codex session file whose first line names the folder the chat ran in. The folder goes
  // into the JSON unescaped and needn't exist on disk.
  fs::path codex_file(const std::string& name, const std::string& cwd) {
    fs::path path = home / ".codex" / "sessions" / "2026" / "01" / "02" / name;
    fs::create_directories(path.parent_path());
    write_text(path, "{\"timestamp\":\"2026-02-23T11:41:32.239Z\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" +
                         name + "\",\"timestamp\":\"2026-02-23T11:41:04.709Z\",\"cwd\":\"" + cwd + "\"}}\n");
    return path;
  }

  // Members are built in the order they are declared: `data` needs home, clock and log, and
  // `matching` needs `data` and `index`, so this order must stay.
  TempDir home;
  TempDir projects;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  store::AgentIndexCache index{std::nullopt, clock, log};
  AgentStoreMatching matching{data, index};
  std::string app;
  std::string other;
};

TEST_F(AgentStoreMatchTest, ChangesFindTheirProjects) {
  std::vector<std::string> known{app, other};
  fs::create_directories(home / ".gemini");
  write_text(home / ".gemini" / "projects.json", R"({"projects":{")" + app + R"(":"app-1"}})");
  std::string worktree = fs::canonical(projects / "worktree").string();
  // The key is upper-cased to show that Claude keys match whatever their letter case.
  std::string claude_key = *platform::claude_project_key(app);
  for (char& c : claude_key) c = static_cast<char>(std::toupper(c));
  // The sibling case guards against a plain prefix test: `app` + "x" starts with the text of `app`
  // but is another folder. A missing id means different things by agent: a Gemini change without
  // one concerns both projects, a Pi change without one concerns none.
  struct Case {
    const char* what;
    AgentStoreChange change;
    std::vector<std::string> touched;
  } cases[] = {
      {"claude, other letter case", {Kind::ClaudeProject, claude_key}, {app}},
      {"claude, the worktree's folder", {Kind::ClaudeProject, *platform::claude_project_key(worktree)}, {app}},
      {"claude, unknown", {Kind::ClaudeProject, "-nowhere"}, {}},
      {"codex, project folder with a trailing slash", {Kind::CodexSessionFile, codex_file("a.jsonl", app + "/").string()}, {app}},
      {"codex, inside the worktree", {Kind::CodexSessionFile, codex_file("b.jsonl", worktree + "/src").string()}, {app}},
      {"codex, a sibling with a longer name", {Kind::CodexSessionFile, codex_file("c.jsonl", app + "x").string()}, {}},
      {"codex, unreadable", {Kind::CodexSessionFile, (home / "missing.jsonl").string()}, {}},
      {"gemini, no hash folder", {Kind::GeminiProject, std::nullopt}, {app, other}},
      {"gemini, the hash of the folder", {Kind::GeminiProject, base::sha256_hex(other)}, {other}},
      {"gemini, the name projects.json gives the folder", {Kind::GeminiProject, "app-1"}, {app}},
      {"all projects", {Kind::AllProjects, std::nullopt}, {app, other}},
      {"no project", {Kind::NoProject, std::nullopt}, {}},
      {"pi", {Kind::PiSessionFolder, pi_session_dir_name(other)}, {other}},
      {"pi, none", {Kind::PiSessionFolder, std::nullopt}, {}},
  };
  // The known folders a change concerns, in their order, as the watcher's batch asks them.
  const auto touched = [&](const AgentStoreChange& change) {
    std::vector<std::string> found;
    for (const std::string& folder : known)
      if (is_agent_store_change(matching, change, folder)) found.push_back(folder);
    return found;
  };
  for (const Case& c : cases) EXPECT_EQ(touched(c.change), c.touched) << c.what;
}

TEST(AgentStoreChangeOf, FileChangesBecomeMatchKinds) {
  using records::HarnessId;
  // Claude and Pi changes carry the folder id onwards. Codex carries the file path instead, since
  // the project is named inside the file, and OpenCode drops the path and concerns all projects.
  EXPECT_EQ(agent_store_change(HarnessId::Claude, "/h/.claude/projects/k/s.jsonl", "k"),
            (AgentStoreChange{Kind::ClaudeProject, "k"}));
  EXPECT_EQ(agent_store_change(HarnessId::Codex, "/h/.codex/sessions/a.jsonl", std::nullopt),
            (AgentStoreChange{Kind::CodexSessionFile, "/h/.codex/sessions/a.jsonl"}));
  EXPECT_EQ(agent_store_change(HarnessId::Gemini, "/x", std::nullopt), (AgentStoreChange{Kind::GeminiProject, std::nullopt}));
  EXPECT_EQ(agent_store_change(HarnessId::OpenCode, "/x", std::nullopt), (AgentStoreChange{Kind::AllProjects, std::nullopt}));
  EXPECT_EQ(agent_store_change(HarnessId::Pi, "/x", "--a--"), (AgentStoreChange{Kind::PiSessionFolder, "--a--"}));
  EXPECT_EQ(agent_store_change(HarnessId::Cursor, "/x", "y").kind, Kind::NoProject);
}

}  // namespace
}  // namespace lumo::harness
