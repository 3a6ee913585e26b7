#include "workspace/WorkspaceRecords.h"

#include "Matchers.h"
#include "TestProgramLookups.h"
#include "base/Text.h"
#include "platform/ProgramSearch.h"
#include "WorkspaceFixture.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "workspace/ChatNote.h"
#include "workspace/RootWorkspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::workspace {
namespace {

using records::Workspace;
using testing::fixture_git;
using testing::read_text;
namespace fs = std::filesystem;

// A fixed commit time, in seconds, for the archive commits.
constexpr std::uint64_t kCommitSeconds = 1'750'000'000;

class WorkspaceRecordsTest : public testing::WorkspaceTest {
 protected:
  // A worktree that was archived under "refs/lumo-archive/<name>" and then removed, as an archive
  // that stopped half way leaves it; the archive commit made at kCommitSeconds.
  fs::path archived_worktree(const std::string& name) {
    const fs::path tree = home / "worktrees" / name;
    testing::worktree_add(repo, tree, "lumo/" + name);
    // A commit object written by hand, so its time is exactly kCommitSeconds.
    const std::string tree_id = testing::rev_parse(repo, "HEAD^{tree}");
    const std::string signature = "T <t@e> " + std::to_string(kCommitSeconds) + " +0000";
    testing::write_text(home / "commit.txt", "tree " + tree_id + "\nauthor " + signature + "\ncommitter " +
                                                 signature + "\n\narchive\n");
    const std::string commit =
        fixture_git(repo, {"hash-object", "-t", "commit", "-w", (home / "commit.txt").string()})
            .substr(0, 40);
    fixture_git(repo, {"update-ref", "refs/lumo-archive/" + name, commit});
    fixture_git(repo, {"worktree", "remove", tree.string()});
    return tree;
  }

  std::string record_text(const std::string& id) {
    return read_text(*store::workspaces_dir(data, folder) / (id + ".json"));
  }
};

// A worktree that vanished after its archive ref was written is repaired to "archived" only when
// the ref's commit is at least as new as the record.
TEST_F(WorkspaceRecordsTest, RepairsRecordWhoseArchiveFinishedOnlyInGit) {
  const fs::path tree = archived_worktree("otter");
  const std::uint64_t commit_ms = kCommitSeconds * 1000;
  struct Case {
    const char* why;
    std::string id;
    std::uint64_t updated;
    std::string name;
    bool implicit;
    bool archived;
  };
  const Case cases[] = {
      {"commit as new as the record", "w1", commit_ms, "otter", false, true},
      {"commit older than the record", "w2", commit_ms + 1, "otter", false, false},
      {"no archive ref", "w3", 1, "badger", false, false},
      {"root workspace", "w4", 1, "otter", true, false},
      {"a name that names another revision", "w7", 1, "otter~0", false, false},
  };
  for (const Case& c : cases) {
    Workspace w = record(c.id, c.name, tree.string());
    w.updated = c.updated;
    w.implicit = c.implicit;
    store::save_workspace(data, w);
  }
  for (const Case& c : cases) {
    // The store gives the record as it is; the workspace load repairs it.
    EXPECT_EQ(store::load_workspace(data, folder, c.id)->state, "active") << c.why;
    auto loaded = load_workspace(git, data, folder, c.id);
    ASSERT_TRUE(loaded) << c.why;
    EXPECT_EQ(loaded->state, c.archived ? "archived" : "active") << c.why;
    EXPECT_EQ(loaded->updated, c.updated) << c.why;
    if (c.archived) {
      EXPECT_EQ(loaded->archive_ref, "refs/lumo-archive/otter");
      EXPECT_NE(record_text(c.id).find(R"("archive_ref": "refs/lumo-archive/otter")"), std::string::npos);
    } else {
      EXPECT_EQ(loaded->archive_ref, std::nullopt) << c.why;
    }
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[lumo] workspace otter: its worktree is gone and "
                                                  "refs/lumo-archive/otter holds its files: archived"});
  // The listing repairs too, and a worktree that still has its ".git" is left alone.
  Workspace listed = record("w5", "otter", tree.string());
  store::save_workspace(data, listed);
  Workspace live = record("w6", "otter", folder);
  store::save_workspace(data, live);
  for (const auto& w : list_workspaces(git, data, folder)) {
    if (w.id == "w5") {
      EXPECT_EQ(w.state, "archived");
    }
    if (w.id == "w6") {
      EXPECT_EQ(w.state, "active");
    }
  }
}

// The workspace list asks git for a gone worktree's archive ref once, and again only when git's
// refs change: listing a project again and again starts no git for it.
TEST_F(WorkspaceRecordsTest, AGoneWorktreesArchiveRefIsAskedForOncePerChangeOfTheRefs) {
  // A git that notes each of its runs before it runs.
  const fs::path bin = home / "bin";
  const fs::path runs = home / "git-runs.txt";
  fs::create_directories(bin);
  const auto real = platform::find_program(
      "git", platform::ProgramContext::native(nullptr, testing::fixture_clock(), testing::fixture_log()).search_path,
      platform::SearchRules::posix());
  ASSERT_TRUE(real);
  testing::write_text(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + runs.string() + "'\nexec '" + real->string() +
                                       "' \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  testing::ProgramLookupsOf counting_first{[&] {
    platform::ProgramContext context = platform::ProgramContext::native(nullptr, clock, log);
    context.search_path = bin.string() + ":" + context.search_path;
    return context;
  }};
  GitRunner counted(clock, log, GitRunner::Options{.context = &counting_first});
  auto ref_asks = [&] {
    std::size_t asks = 0;
    std::error_code missing;
    if (!fs::exists(runs, missing)) return asks;
    const std::string text = read_text(runs);
    for (std::string_view line : base::split(text, '\n'))
      if (line.find("refs/lumo-archive/badger") != std::string_view::npos) ++asks;
    return asks;
  };
  const fs::path tree = home / "worktrees" / "badger";
  Workspace gone = record("w1", "badger", tree.string());
  gone.updated = kCommitSeconds * 1000;
  store::save_workspace(data, gone);

  for (int i = 0; i < 3; ++i) {
    for (const Workspace& w : list_workspaces(counted, data, folder)) {
      if (w.id == "w1") {
        EXPECT_EQ(w.state, "active");
      }
    }
  }
  EXPECT_EQ(ref_asks(), 1u);

  // The archive finished in git meanwhile: the new ref is seen at the next listing.
  archived_worktree("badger");
  bool archived = false;
  for (const Workspace& w : list_workspaces(counted, data, folder))
    if (w.id == "w1") archived = w.state == "archived";
  EXPECT_TRUE(archived);
  EXPECT_EQ(ref_asks(), 2u);
}

TEST_F(WorkspaceRecordsTest, RootWorkspaceIsMadeOnceOnTheCurrentBranch) {
  clock.set_wall(5'000);
  Workspace root = ensure_root_workspace(git, data, folder);
  EXPECT_EQ(root.id, "main");
  EXPECT_EQ(root.name, "main");
  EXPECT_EQ(root.folder, folder);
  EXPECT_EQ(root.directory, folder);
  EXPECT_EQ(root.branch, "main");
  EXPECT_EQ(root.base_branch, "main");
  EXPECT_EQ(root.state, "active");
  EXPECT_TRUE(root.implicit);
  EXPECT_EQ(root.created, 5'000u);
  EXPECT_EQ(root.updated, 5'000u);
  EXPECT_EQ(store::load_workspace(data, folder, "main"), root);

  // Kept as it is, even when the repository moved to another branch.
  fixture_git(repo, {"checkout", "-q", "-b", "other"});
  clock.set_wall(9'000);
  EXPECT_EQ(ensure_root_workspace(git, data, folder), root);

  // Of several root records the newest is the one.
  Workspace newer = root;
  newer.id = "root-2";
  newer.updated = 7'000;
  store::save_workspace(data, newer);
  EXPECT_EQ(ensure_root_workspace(git, data, folder).id, "root-2");
}

TEST_F(WorkspaceRecordsTest, RootWorkspaceWithoutBranch) {
  // A detached HEAD, and a folder that is no repository, give an empty branch.
  fixture_git(repo, {"checkout", "-q", "--detach"});
  Workspace detached = ensure_root_workspace(git, data, folder);
  EXPECT_EQ(detached.branch, "");
  EXPECT_EQ(detached.base_branch, "");

  const fs::path plain = projects / "plain";
  fs::create_directories(plain);
  Workspace root = ensure_root_workspace(git, data, plain.string());
  EXPECT_EQ(root.branch, "");
  EXPECT_TRUE(root.implicit);
  EXPECT_TRUE(store::load_workspace(data, plain.string(), "main"));
}

TEST_F(WorkspaceRecordsTest, NotesGoToTheNamedChatTheNewestChatOrTheLog) {
  const fs::path other_repo = projects / "other";
  fs::create_directories(other_repo);
  const std::string other = other_repo.string();
  auto chat = [&](const std::string& in, const std::string& sid, std::uint64_t updated) {
    records::Session s;
    s.id = sid;
    s.folder = in;
    s.harness = "claude";
    s.created = 1;
    s.updated = updated;
    store::save_session(data, in, s);
  };
  chat(folder, "older", 1);
  chat(folder, "newer", 2);
  chat(other, "elsewhere", 1);

  struct Case {
    const char* why;
    nlohmann::ordered_json target;
    std::optional<std::string> fallback;
    std::string folder;  // where the note lands; empty: the log
    std::string sid;
  };
  const Case cases[] = {
      {"folder and sid", {{"folder", folder}, {"sid", "older"}}, other, folder, "older"},
      {"sid and the fallback folder", {{"sid", "elsewhere"}}, other, other, "elsewhere"},
      {"the fallback folder's newest chat", nlohmann::ordered_json::object(), folder, folder, "newer"},
      {"a target that is no object", "x", folder, folder, "newer"},
      {"no folder at all", nlohmann::ordered_json::object(), std::nullopt, "", ""},
      {"a sid that is no chat id", {{"folder", folder}, {"sid", "../x"}}, std::nullopt, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string text = "note " + std::to_string(n++);
    post_chat_note(data, c.target, c.fallback, text);
    if (c.folder.empty()) {
      EXPECT_EQ(log.lines().back(), "[lumo] " + text) << c.why;
      continue;
    }
    auto entries = store::read_transcript(data, c.folder, std::string_view(c.sid));
    ASSERT_FALSE(entries.empty()) << c.why;
    EXPECT_EQ(entries.back()["kind"], "note") << c.why;
    EXPECT_EQ(entries.back()["text"], text) << c.why;
    EXPECT_EQ(entries.back()["ts"], clock.now_unix_ms()) << c.why;
  }
  // A project without chats sends the note to the log.
  const fs::path empty = projects / "empty";
  fs::create_directories(empty);
  post_chat_note(data, nlohmann::ordered_json::object(), empty.string(), "lonely");
  EXPECT_EQ(log.lines().back(), "[lumo] lonely");
}

}  // namespace
}  // namespace lumo::workspace
