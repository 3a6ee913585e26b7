#include "store/WorkspaceStore.h"

#include "Matchers.h"
#include "StoreFixture.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramResolution.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace lumo::store {
namespace {

using records::Workspace;
using testing::FailsWith;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// A fixed commit time, in seconds, for the archive commits.
constexpr std::uint64_t kCommitSeconds = 1'750'000'000;

class WorkspaceStoreTest : public StoreTest {
 protected:
  // Runs git in `folder`; the test fails when git does.
  std::string git(const fs::path& folder, std::initializer_list<std::string_view> args) {
    platform::ProcCommand command =
        platform::proc_command("git", platform::ProgramContext::native(nullptr, clock, log));
    command
        .args({"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c", "init.defaultBranch=main"})
        .args(args)
        .set_cwd(folder)
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_COMMITTER_DATE", std::to_string(kCommitSeconds) + " +0000")
        .env("GIT_AUTHOR_DATE", std::to_string(kCommitSeconds) + " +0000");
    auto output = platform::command_output(command);
    EXPECT_TRUE(output && output->status.success()) << (output ? output->err : output.error().message());
    return output ? output->out : "";
  }

  Workspace make_workspace(const std::string& id, std::uint64_t updated, const std::string& directory) {
    Workspace w;
    w.id = id;
    w.folder = folder;
    w.name = "ws-" + id;
    w.directory = directory;
    w.branch = "lumo/" + id;
    w.base_branch = "main";
    w.state = "active";
    w.created = 1;
    w.updated = updated;
    return w;
  }

  // A repository in the project folder with one commit and a worktree that was archived under
  // `refs/lumo-archive/<name>` and then removed, as an archive that stopped half way leaves it.
  fs::path archived_worktree(const std::string& name) {
    git(project.path(), {"init", "-q"});
    write_text(project / "a.txt", "a\n");
    git(project.path(), {"add", "a.txt"});
    git(project.path(), {"commit", "-q", "-m", "first"});
    const fs::path tree = home / "worktrees" / name;
    git(project.path(), {"worktree", "add", "-q", "-b", "lumo/" + name, tree.string()});
    git(project.path(), {"update-ref", "refs/lumo-archive/" + name, "HEAD"});
    git(project.path(), {"worktree", "remove", tree.string()});
    return tree;
  }

  std::string record_text(const std::string& id) {
    return read_text(*workspaces_dir(data, folder) / (id + ".json"));
  }
};

TEST_F(WorkspaceStoreTest, ListsReadableRecordsNewestFirst) {
  save_workspace(data, make_workspace("a", 5, "/nowhere/a"));
  save_workspace(data, make_workspace("b", 9, "/nowhere/b"));
  save_workspace(data, make_workspace("c", 5, "/nowhere/c"));
  const fs::path dir = *workspaces_dir(data, folder);
  // A record under another name counts; one without `updated` does not.
  fs::rename(dir / "c.json", dir / "renamed.txt");
  write_text(dir / "d.json",
             R"({"id":"d","folder":"x","name":"d","directory":"x","branch":"","base_branch":"",)"
             R"("state":"active","created":1})");

  std::vector<std::string> ids;
  for (const auto& w : list_workspaces(data, folder))
    ids.push_back(w.id);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "b");
  EXPECT_EQ(load_workspace(data, folder, "d"), std::nullopt);
  EXPECT_EQ(load_workspace(data, folder, "a"), make_workspace("a", 5, "/nowhere/a"));
  // An id that could name another file reads nothing.
  EXPECT_EQ(load_workspace(data, folder, "../workspaces/a"), std::nullopt);

  remove_workspace_record(data, folder, "a");
  EXPECT_EQ(load_workspace(data, folder, "a"), std::nullopt);
}

// A worktree that vanished after its archive ref was written is repaired to "archived" only when
// the ref's commit is at least as new as the record.
TEST_F(WorkspaceStoreTest, RepairsRecordWhoseArchiveFinishedOnlyInGit) {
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
    Workspace w = make_workspace(c.id, c.updated, tree.string());
    w.name = c.name;
    w.implicit = c.implicit;
    save_workspace(data, w);
  }
  for (const Case& c : cases) {
    auto loaded = load_workspace(data, folder, c.id);
    ASSERT_TRUE(loaded) << c.why;
    EXPECT_EQ(loaded->state, c.archived ? "archived" : "active") << c.why;
    EXPECT_EQ(loaded->updated, c.updated) << c.why;
    if (c.archived) {
      EXPECT_EQ(loaded->archive_ref, "refs/lumo-archive/otter");
      // The repair is saved.
      EXPECT_NE(record_text(c.id).find(R"("archive_ref": "refs/lumo-archive/otter")"), std::string::npos);
    } else {
      EXPECT_EQ(loaded->archive_ref, std::nullopt) << c.why;
    }
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[lumo] workspace otter: its worktree is gone and "
                                                  "refs/lumo-archive/otter holds its files: archived"});
  // The listing repairs too, and a worktree that still has its ".git" is left alone.
  Workspace listed = make_workspace("w5", 1, tree.string());
  listed.name = "otter";
  save_workspace(data, listed);
  Workspace live = make_workspace("w6", 1, project.path().string());
  live.name = "otter";
  save_workspace(data, live);
  for (const auto& w : list_workspaces(data, folder)) {
    if (w.id == "w5") {
      EXPECT_EQ(w.state, "archived");
    }
    if (w.id == "w6") {
      EXPECT_EQ(w.state, "active");
    }
  }
}

TEST_F(WorkspaceStoreTest, StoresGitStatusOnlyWhenItChanged) {
  save_workspace(data, make_workspace("w", 7, "/nowhere/w"));
  auto status = records::JsonValue::parse(R"({"ahead":1,"files":{"a":1,"b":2}})");
  EXPECT_TRUE(store_workspace_git_status(data, folder, "w", status));
  EXPECT_EQ(load_workspace(data, folder, "w")->git_status, status);
  const std::string saved = record_text("w");

  EXPECT_FALSE(store_workspace_git_status(data, folder, "w",
                                          records::JsonValue::parse(R"({"files":{"b":2,"a":1},"ahead":1})")));
  EXPECT_EQ(record_text("w"), saved);
  EXPECT_TRUE(store_workspace_git_status(data, folder, "w", records::JsonValue::parse(R"({"ahead":2})")));
  EXPECT_EQ(load_workspace(data, folder, "w")->updated, 7u);
  EXPECT_FALSE(store_workspace_git_status(data, folder, "missing", status));
}

TEST_F(WorkspaceStoreTest, PinsAndUnpins) {
  save_workspace(data, make_workspace("w", 7, "/nowhere/w"));
  clock.set_wall(1'234'567);
  ASSIGN_OR_FAIL(auto pinned, set_workspace_pinned(data, folder, "w", "top"));
  EXPECT_EQ(pinned.pinned, "top");
  EXPECT_EQ(pinned.pinned_at, 1'234'567u);
  EXPECT_EQ(load_workspace(data, folder, "w"), pinned);
  EXPECT_EQ(pinned.updated, 7u);

  ASSIGN_OR_FAIL(auto unpinned, set_workspace_pinned(data, folder, "w", std::nullopt));
  EXPECT_EQ(unpinned.pinned, std::nullopt);
  EXPECT_EQ(record_text("w").find("pinned"), std::string::npos);
  EXPECT_THAT(set_workspace_pinned(data, folder, "gone", "top"), FailsWith("no such workspace"));
}

}  // namespace
}  // namespace lumo::store
