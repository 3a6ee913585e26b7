// The turn's diff begun when the agent's result line is read, beside the agent's exit: kept when
// the work trees' watch saw nothing change in the chat's worktree until the agent ended, taken
// again when the agent wrote after the diff was taken.
#include "TurnFixture.h"
#include "workspace/ChangedFiles.h"
#include "workspace/WorkTreeWatch.h"

#include <atomic>

namespace lumo::turn::test {
namespace {

// The chat's workspace as the app has it, counting the diffs the turn takes. Once the early
// diff is taken, the file `held` says so to the agent.
class CountedWorkspace final : public TurnWorkspace {
 public:
  CountedWorkspace(TurnWorkspace& inner, fs::path held) : m_inner(inner), m_held(std::move(held)) {}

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
    HeldTurnDiff diff = m_inner.held_turn_diff(work_folder, commit, since);
    testing::write_text(m_held, "held\n");
    return diff;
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

 private:
  TurnWorkspace& m_inner;
  fs::path m_held;
};

// Stands in for Claude Code: answers the request by writing early.txt and its result line, and
// when `late` is set, once Lumo has closed its input (after reading the result) and the early
// diff is taken (the file `held`), writes late.txt.
std::string stand_in_agent(bool late, const fs::path& held) {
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
                 "deadline = time.monotonic() + 60\n"
                 "while not os.path.exists('" +
                     held.string() +
                     "') and time.monotonic() < deadline: time.sleep(0.01)\n"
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
    counted.emplace(*watched_workspace, held);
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

  fs::path held = dir.path() / "early-diff-held";
  workspace::WorkTreeWatch tree_watch{base::Clock::system(), log};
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
    fs::remove(held, ec);
    testing::write_text(claude_program, stand_in_agent(row.late, held));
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

}  // namespace
}  // namespace lumo::turn::test
