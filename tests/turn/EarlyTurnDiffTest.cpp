// The turn's diff begun when the agent's result line is read, beside the agent's exit: kept when
// the work trees' watch saw nothing change in the chat's worktree until the agent ended, taken
// again when the agent wrote after its result.
#include "Eventually.h"
#include "ScopedEnv.h"
#include "TurnFixture.h"
#include "workspace/ChangedFiles.h"
#include "workspace/WorkTreeWatch.h"

#include <algorithm>
#include <atomic>
#include <fstream>

namespace lumo::turn::test {
namespace {

// The chat's workspace as the app has it, counting the diffs the turn takes.
class CountedWorkspace final : public TurnWorkspace {
 public:
  explicit CountedWorkspace(TurnWorkspace& inner) : m_inner(inner) {}

  bool setup_running(std::string_view sid) override { return m_inner.setup_running(sid); }
  void guard_chat_branch(std::string_view folder, std::string_view sid) override {
    m_inner.guard_chat_branch(folder, sid);
  }
  Result<std::optional<std::uint64_t>> save_turn_checkpoint(std::string_view folder, std::string_view sid,
                                                            const std::string& work_folder,
                                                            std::string_view request) override {
    return m_inner.save_turn_checkpoint(folder, sid, work_folder, request);
  }
  bool repository_known(const std::string& work_folder) override {
    return m_inner.repository_known(work_folder);
  }
  std::vector<workspace::ChangedFile> turn_diff(const std::string& work_folder,
                                                const std::string& commit) override {
    ++diffs_at_end;
    return m_inner.turn_diff(work_folder, commit);
  }
  HeldTurnDiff held_turn_diff(const std::string& work_folder, const std::string& commit,
                              std::chrono::steady_clock::time_point since) override {
    ++early_diffs;
    HeldTurnDiff held = m_inner.held_turn_diff(work_folder, commit, since);
    // The stand-in agent's late write waits for this: it comes after the early diff read the tree.
    if (!early_diff_done.empty()) testing::write_text(early_diff_done, "done\n");
    return held;
  }
  std::optional<nlohmann::ordered_json> check_branch_merged(std::string_view folder,
                                                            std::string_view sid) override {
    return m_inner.check_branch_merged(folder, sid);
  }
  std::optional<std::string> take_branch_note(std::string_view sid) override {
    return m_inner.take_branch_note(sid);
  }
  std::optional<std::string> take_user_files_note(const std::string& work_folder) override {
    return m_inner.take_user_files_note(work_folder);
  }
  const workspace::GitRunner* handoff_git() const override { return m_inner.handoff_git(); }

  std::atomic<int> early_diffs{0};
  std::atomic<int> diffs_at_end{0};
  std::filesystem::path early_diff_done;  // written once the early diff has been taken

 private:
  TurnWorkspace& m_inner;
};

// Stands in for Claude Code: answers the request by writing early.txt and its result line, and
// once Lumo has closed its input (after reading the result) and the early diff is taken (`done`
// is there) writes late.txt when `late` is set.
std::string stand_in_agent(bool late, const fs::path& done) {
  return std::string(
             "#!/usr/bin/env python3\n"
             "import sys\n"
             "for line in sys.stdin:\n"
             "    if '\"type\":\"user\"' not in line: continue\n"
             "    open('early.txt', 'w').write('early\\n')\n"
             "    "
             "print('{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Done.\","
             "\"session_id\":\"5b9a2f4e-1c7d-4e2a-9f3b-8d6c0a1e2f34\"}', flush=True)\n"
             "    break\n"
             "sys.stdin.read()\n") +
         (late ? "import os, time\n"
                 "while not os.path.exists('" + done.string() + "'): time.sleep(0.01)\n"
                 "open('late.txt', 'w').write('late\\n')\n"
               : "");
}

class EarlyTurnDiffTest : public TurnFixture {
 public:
  EarlyTurnDiffTest() {
    watched_context.emplace(workspace::SnapshotContext{data, git, *watched_snapshots});
    watched_workspace.emplace(WorkspaceParts{.snapshots = *watched_context,
                                             .checkpoint_locks = checkpoint_locks,
                                             .branch_notes = branch_notes,
                                             .user_edits = user_edits,
                                             .setup = setup});
    counted.emplace(*watched_workspace);
    workspace_side = &*counted;
    claude_program = dir.path() / "stand-in-claude";
  }
  ~EarlyTurnDiffTest() override {
    if (sender) sender->join();
    sender.reset();
    runner.reset();
  }

  std::vector<std::string> files_of_turn(std::string_view sid) {
    std::vector<std::string> paths;
    for (const Json& entry : transcript(sid))
      if (entry.value("kind", "") == "files")
        for (const Json& file : entry["files"])
          paths.push_back(file.value("path", ""));
    std::ranges::sort(paths);
    return paths;
  }

  // The counts hold once the watch keeps up; on a loaded machine it may take long to.
  workspace::WorkTreeWatch tree_watch{base::Clock::system(), log, 16, {}, testing::kEventuallyLimit};
  std::unique_ptr<workspace::SnapshotServices> watched_snapshots =
      snapshot::make_snapshot_services(git, data, tree_watch);
  std::optional<workspace::SnapshotContext> watched_context;
  std::optional<SnapshotTurnWorkspace> watched_workspace;
  std::optional<CountedWorkspace> counted;
};

TEST_F(EarlyTurnDiffTest, TheDiffBegunAtTheResultIsKeptUnlessTheAgentWroteAfterIt) {
  serve(R"({"steps":[]})");
  struct Row {
    bool late;
    std::vector<std::string> files;
    int diffs_at_end;
  };
  const Row rows[] = {
      // The first turn in a tree the watch hasn't seen yet may diff again.
      {false, {"early.txt"}, -1},
      {true, {"early.txt", "late.txt"}, 1},
      // The tree known from the turns before: the early diff stands again.
      {false, {"early.txt"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.late ? "late write" : "no late write");
    std::error_code ec;
    fs::remove(worktree / "early.txt", ec);
    fs::remove(worktree / "late.txt", ec);
    // The watch has seen those removals before the turn begins (the first turn finds the tree
    // unwatched), so that only the agent's writes count as changed since.
    if (&row != &rows[0]) {
      ASSERT_TRUE(testing::eventually(
          [&] { return tree_watch.changes_since(worktree, std::chrono::steady_clock::now()).has_value(); }))
          << "the watch never caught up with the removals";
    }
    counted->early_diff_done = dir.path() / "early-diff-done";
    fs::remove(counted->early_diff_done, ec);
    testing::write_text(claude_program, stand_in_agent(row.late, counted->early_diff_done));
    fs::permissions(claude_program, fs::perms::owner_all);
    counted->early_diffs = 0;
    counted->diffs_at_end = 0;
    const records::Session made = make_chat();
    TurnReply reply =
        runner->start_turn(project.string(), made.id, "Write the files.", true, true, std::nullopt, {});
    ASSERT_FALSE(reply.failure) << *reply.failure;
    EXPECT_EQ(files_of_turn(made.id), row.files);
    EXPECT_EQ(counted->early_diffs.load(), 1);
    if (row.diffs_at_end >= 0) {
      EXPECT_EQ(counted->diffs_at_end.load(), row.diffs_at_end);
    }
  }
}

// The snapshots' git status runs that git's trace in `trace` names which look at the whole tree
// (no paths named).
int whole_tree_statuses(const fs::path& trace) {
  int found = 0;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const Json event = Json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("event", "") != "start" || !event["argv"].is_array()) continue;
    const Json& argv = event["argv"];
    if (std::ranges::find(argv, Json("--porcelain=v2")) != argv.end() &&
        std::ranges::find(argv, Json("--")) == argv.end())
      ++found;
  }
  return found;
}

// In a tree the watch knows, the snapshots of a turn (its checkpoint, its diff) ask git's status
// about the paths the watch saw change alone: the diff's wait for the watch asks it nothing, so
// the changes since the checkpoint are still there when the diff's snapshot asks for them. The
// chat works in the project's own folder, whose snapshots keep their index.
TEST_F(EarlyTurnDiffTest, TheSnapshotsOfATurnInAWatchedTreeNeverWalkTheWholeTree) {
  serve(R"({"steps":[]})");
  testing::write_text(claude_program, stand_in_agent(false, {}));
  fs::permissions(claude_program, fs::perms::owner_all);
  const fs::path trace = dir.path() / "git-trace.json";
  testing::ScopedEnv traced("GIT_TRACE2_EVENT", trace.string());
  for (int turn = 0; turn < 3; ++turn) {
    SCOPED_TRACE(turn);
    std::error_code ec;
    fs::remove(project / "early.txt", ec);
    // The removal is known to the watch before the turn begins.
    if (turn > 0) {
      ASSERT_TRUE(testing::eventually([&] { return tree_watch.caught_up(project); }))
          << "the watch never caught up with the removal";
    }
    fs::remove(trace, ec);
    records::Session chat = store::create_session(data, project.string(), "claude");
    chat.permission_mode = "ask-destructive";
    store::save_session(data, project.string(), chat);
    TurnReply reply =
        runner->start_turn(project.string(), chat.id, "Write the file.", true, true, std::nullopt, {});
    ASSERT_FALSE(reply.failure) << *reply.failure;
    EXPECT_EQ(files_of_turn(chat.id), std::vector<std::string>{"early.txt"});
    // The first turns make the kept index and start the watch of the tree.
    if (turn > 1) {
      EXPECT_EQ(whole_tree_statuses(trace), 0);
      EXPECT_EQ(counted->diffs_at_end.load(), 0);
    }
    counted->diffs_at_end = 0;
  }
}

}  // namespace
}  // namespace lumo::turn::test
