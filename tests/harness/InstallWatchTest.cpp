/*
 * Checks how file changes become sign-in checks. Fixed folders and paths go through the pure
 * functions first: a path to an event, the folders to a watch list, a batch of events to the
 * checks it calls for. The last test then sends folder notices through classify_install_event,
 * which needs the shared install paths to be set and puts its events on a queue. The path tables
 * use made-up folders, while the handler test works in a real temporary one.
 */
#include "harness/registry/InstallWatch.h"
#include "harness/registry/InstallWatcher.h"

#include "TempDir.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

using records::HarnessId;

// One folder tree for the whole file, with different parents for the agents, so a path can belong
// to one rule at a time. The handler test replaces only the home folder.
InstallPaths paths_for_tests() {
  InstallPaths paths;
  paths.home = "/h";
  paths.tool_folders = {"/h/.local/bin", "/usr/local/bin"};
  paths.nvm = "/h/.nvm/versions/node";
  paths.codex = "/h/.codex";
  paths.cursor = "/h/.cursor";
  paths.opencode = "/h/.local/share/opencode";
  paths.pi = "/h/.pi/agent";
  paths.acp = "/h/.gemini/antigravity-acp";
  paths.accounts = "/h/.lumo/accounts";
  paths.agents = "/h/.lumo/agents";
  return paths;
}

TEST(InstallWatchTest, InstallAndSignInFilesCountForTheirAgentAndAccount) {
  const InstallPaths paths = paths_for_tests();
  // An expected event without an account stands for the agent's own sign-in outside the accounts
  // folder. Programs and sign-in files give the same kind of event.
  const auto agent = [](HarnessId id, std::optional<std::string> account = std::nullopt) {
    return InstallEvent{InstallEvent::Kind::SignIn, std::move(account), id};
  };
  struct Case {
    std::string path;
    std::optional<InstallEvent> event;
  };
  // Below the accounts folder the first name picks the agent and the second the account:
  // codex/work/auth.json gives Codex with "work". Both gemini and antigravity lead to Gemini, and
  // OpenCode's file counts only one folder deeper, under opencode. A path that matches no rule
  // gives no event.
  const Case cases[] = {
      {"/h/.local/bin/claude", agent(HarnessId::Claude)},
      {"/usr/local/bin/codex", agent(HarnessId::Codex)},
      {"/usr/local/bin/claude.cmd", std::nullopt},  // only the launcher without an extension
      {"/usr/local/bin/claude.ps1", std::nullopt},
      {"/h/.local/bin/opencode", agent(HarnessId::OpenCode)},
      {"/h/.local/bin/agent", agent(HarnessId::Cursor)},
      {"/h/.local/bin/cursor-agent", agent(HarnessId::Cursor)},
      {"/h/.local/bin/pi", agent(HarnessId::Pi)},
      {"/h/.local/bin/gemini", std::nullopt},
      {"/h/.claude.json", agent(HarnessId::Claude)},
      {"/h/.bashrc", std::nullopt},
      {"/h/.codex/auth.json", agent(HarnessId::Codex)},
      {"/h/.codex/config.toml", std::nullopt},
      {"/h/.cursor/cli-config.json", agent(HarnessId::Cursor)},
      {"/h/.local/share/opencode/auth.json", agent(HarnessId::OpenCode)},
      {"/h/.pi/agent/auth.json", agent(HarnessId::Pi)},
      {"/h/.gemini/antigravity-acp/settings.json", agent(HarnessId::Gemini)},
      {"/h/.gemini/antigravity-acp/acp_token.json", agent(HarnessId::Gemini)},
      {"/h/.lumo/agents/antigravity-acp/1.2.0/acp.zip", agent(HarnessId::Gemini)},
      {"/h/.lumo/agents/antigravity-acp/1.2.0/agy_acp_server.par", agent(HarnessId::Gemini)},
      {"/h/.lumo/agents/antigravity-acp/1.2.0", agent(HarnessId::Gemini)},
      {"/h/.lumo/agents/antigravity-acp/1.2.0/readme.txt", std::nullopt},
      {"/h/.lumo/accounts/codex/work/auth.json", agent(HarnessId::Codex, "work")},
      {"/h/.lumo/accounts/claude/me/.claude.json", agent(HarnessId::Claude, "me")},
      {"/h/.lumo/accounts/pi/a/auth.json", agent(HarnessId::Pi, "a")},
      {"/h/.lumo/accounts/opencode/a/opencode/auth.json", agent(HarnessId::OpenCode, "a")},
      {"/h/.lumo/accounts/opencode/a/auth.json", std::nullopt},
      {"/h/.lumo/accounts/gemini/a/antigravity-acp/acp_token.json", agent(HarnessId::Gemini, "a")},
      {"/h/.lumo/accounts/antigravity/a/antigravity-acp/settings.json", agent(HarnessId::Gemini, "a")},
      {"/h/.lumo/accounts/cursor/work/auth.json", std::nullopt},  // nothing of Cursor's counts
      {"/h/.lumo/accounts/nobody/work/auth.json", std::nullopt},
      {"/h/.lumo/accounts/codex/work", std::nullopt},
      {"/h/.lumo/accounts/codex/w\xff/auth.json", std::nullopt},  // the account name is not text
      {"/elsewhere/auth.json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(install_sign_in_change(paths, c.path), c.event) << c.path;
}

TEST(InstallWatchTest, WantedFoldersAreTheAgentsFoldersOnTheirOwnAndLumosAccountFoldersWhole) {
  const auto wanted = wanted_install_folders(paths_for_tests());
  // The flag is true where the folder is watched with all that lies below it, which accounts and
  // agents need because their files sit several levels down. The comparison covers the order too,
  // so a reordered list fails here.
  const std::vector<store::WatchEntry> expected = {
      {"/h/.local/bin", false},      {"/usr/local/bin", false},
      {"/h", false},                 {"/h/.codex", false},
      {"/h/.cursor", false},         {"/h/.local/share/opencode", false},
      {"/h/.pi/agent", false},       {"/h/.gemini/antigravity-acp", false},
      {"/h/.nvm/versions/node", false}, {"/h/.lumo/accounts", true},
      {"/h/.lumo/agents", true}};
  EXPECT_EQ(wanted, expected);
}

TEST(InstallWatchTest, ABatchChecksEachAgentAndAccountOnce) {
  const InstallEvent pi{InstallEvent::Kind::SignIn, std::nullopt, HarnessId::Pi};
  const InstallEvent codex_work{InstallEvent::Kind::SignIn, "work", HarnessId::Codex};
  using C = AgentCheck;
  struct Case {
    std::vector<InstallEvent> batch;
    std::vector<AgentCheck> checks;
  };
  // Checks named by events come first, in batch order, and a mark then adds every agent's own
  // account that is not there yet. In the second case the mark stands between two events but its
  // agents still come last: Pi is not repeated, while Codex without an account is added beside
  // Codex "work", which makes 2 + 5 = 7 checks.
  const Case cases[] = {
      {{codex_work}, {C{HarnessId::Codex, "work"}}},
      {{pi, InstallEvent::rescan_mark(), codex_work},
       {C{HarnessId::Pi, {}}, C{HarnessId::Codex, "work"}, C{HarnessId::Claude, {}}, C{HarnessId::Codex, {}},
        C{HarnessId::Gemini, {}}, C{HarnessId::OpenCode, {}}, C{HarnessId::Cursor, {}}}},
      {{InstallEvent::folder_mark()},
       {C{HarnessId::Claude, {}}, C{HarnessId::Codex, {}}, C{HarnessId::Gemini, {}}, C{HarnessId::OpenCode, {}},
        C{HarnessId::Cursor, {}}, C{HarnessId::Pi, {}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(install_batch_checks(c.batch), c.checks);
}

TEST(InstallWatchTest, TheHandlerSendsSignInChangesFolderMarksAndRescanMarks) {
  testing::TempDir dir;
  InstallPaths paths = paths_for_tests();
  // The home has to exist on disk here: new-folder and notes.txt are really created, one as a
  // folder and one as a file, and only the folder may lead to a mark.
  paths.home = dir.path();
  std::filesystem::create_directories(dir / "new-folder");
  testing::write_text(dir / "notes.txt", "x");
  store::Guarded<std::vector<store::WatchEntry>> list;
  list.set({{dir.path(), false}});
  SharedInstallPaths shared;

  // Each notice gets a queue of its own, so events left from one cannot show up in the next
  // result. The loop empties the queue without waiting, which works because classify_install_event
  // has returned by then.
  const auto sent = [&](const platform::FolderNotice& notice) {
    auto [sender, receiver] = store::make_watch_queue<InstallEvent>();
    classify_install_event(notice, shared, list, sender);
    std::vector<InstallEvent> events;
    while (auto event = receiver->try_recv()) events.push_back(*event);
    return events;
  };
  // A plain change: no error text and the closing flag off. The two notices built by hand further
  // down each turn on one of these.
  const auto change = [](const std::vector<std::filesystem::path>& paths) {
    return platform::FolderNotice{std::nullopt, platform::ChangeKind::Create, std::vector<std::string>(paths.begin(), paths.end()), false};
  };
  // Before the folders are worked out, nothing counts.
  EXPECT_TRUE(sent(change({dir / ".claude.json"})).empty());
  // From here the same .claude.json change that gave nothing above counts, since the handler reads
  // the shared paths at each notice.
  shared.set(paths);
  using ::testing::ElementsAre;
  // Three paths give two events in path order: the sign-in file, nothing for the text file, and a
  // mark for the new folder.
  EXPECT_THAT(sent(change({dir / ".claude.json", dir / "notes.txt", dir / "new-folder"})),
              ElementsAre(InstallEvent{InstallEvent::Kind::SignIn, std::nullopt, HarnessId::Claude},
                          InstallEvent::folder_mark()));
  // With the flag on, the rescan mark replaces the path's own event; a rescan checks every agent
  // anyway, Claude included.
  EXPECT_THAT(sent({std::nullopt, platform::ChangeKind::Other, {(dir / ".claude.json").string()}, true}),
              ElementsAre(InstallEvent::rescan_mark()));
  // A notice that carries an error sends nothing, even though its path would count in a plain
  // change.
  EXPECT_TRUE(sent({"the watcher failed", platform::ChangeKind::Other, {(dir / ".claude.json").string()}, false}).empty());
}

}  // namespace
}  // namespace lumo::harness
