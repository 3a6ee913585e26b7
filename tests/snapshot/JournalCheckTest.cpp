// A journal found on disk is acted on only when every step names this work tree, its own copies,
// index records of Lumo's form and cut plans for this project: a foreign or forged journal is
// refused with the reason of its first bad step.
#include "snapshot/JournalCheck.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "snapshot/Snapshot.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
namespace step = records::step;
using Json = nlohmann::ordered_json;
using testing::IsOk;

// Both tables below work the same way: reason() and plan_reason() turn a check into its message,
// so a case is one input and one expected text, with "" for a pass. The constructor sets up what
// the cases are measured against: a saved chat, a journal folder inside .git, a link that leads
// out of the work tree, and ids of real objects that aren't snapshots.
class JournalCheckTest : public testing::WorkspaceTest {
 protected:
  JournalCheckTest() {
    // Plans naming "chat1" pass only because this chat is saved for the project; "nope" is never
    // saved and is refused.
    records::Session chat;
    chat.id = "chat1";
    store::save_session(data, folder, chat);
    journal.folder = repo / ".git" / "lumo-restore-x";
    journal.top = repo;
    fs::create_directories(journal.folder);
    fs::create_directories(repo / "real");
    // The text of a path under lnk starts with the work tree's top, yet it leads to the test's own
    // folder outside. Comparing names alone would let it through.
    fs::create_symlink(dir.path(), repo / "lnk");
    commit = testing::rev_parse(repo);
    // commit and tree name objects the repo really has, so the "held" cases that use them are
    // refused for what the object is, not because it's absent.
    tree = testing::rev_parse(repo, "HEAD^{tree}");
  }
  // The reason `s` is refused with, or "" when it passes.
  std::string reason(Step s) {
    // The single step replaces whatever the last case left, so a reason can only come from `s`;
    // the journal's folder and top stay the same throughout.
    journal.steps = {std::move(s)};
    auto checked = check_journal_steps(journal, context());
    return checked ? "" : checked.error().message();
  }
  // Calls the plan check directly, with no journal around it. The steps test reaches plans only
  // through Begin and Applied.
  std::string plan_reason(Json plan) {
    auto checked = check_cut_plan(records::JsonValue(std::move(plan)), repo, context());
    return checked ? "" : checked.error().message();
  }
  // Made anew for each check, so it carries what project holds at that moment; the end of CutPlans
  // relies on this.
  JournalCheckContext context() {
    return JournalCheckContext{git, data, project};
  }
  // Joins without tidying: full("real/../../x") keeps its dots, and the expected messages quote
  // them as they are.
  std::string full(std::string_view rel) { return (repo / rel).string(); }

  RestoreJournal journal;
  std::optional<fs::path> project = repo;
  std::string commit;
  std::string tree;
};

TEST_F(JournalCheckTest, StepsNameOnlyThisWorktreeAndTheJournalsOwnCopies) {
  // A copy's name is "saved-" and then digits, more than one allowed. The cases refuse the bare
  // prefix and "saved-1a", while a path that goes up with ".." and comes back to the same folder
  // passes.
  const std::string copy = (journal.folder / "saved-12").string();
  // 40 hex digits, a whole id. oid.substr(1) leaves 39 and is refused; the good records also use a
  // 64-digit id in capitals.
  const std::string oid(40, 'a');
  const std::string link_tail =
      "lnk is a link or junction, and lnk/x is under it. Remove the link itself (what it points to isn't touched), "
      "then try again";
  // In the Index cases each '\0' is added as a char, because inside a literal it would cut the
  // text short. The first good record has no stage and the second has stage 3; stage 4 is refused.
  // The "../x" record has no closing NUL and is still read as far as its path.
  struct Case {
    const char* name;
    Step step;
    std::string reason;
  } cases[] = {
      {"a good Saved step", step::Saved{"a/b.txt", full("a/b.txt"), copy, 1, "", Held{}}, ""},
      {"a copy outside the folder", step::Saved{"a", full("a"), (dir / "saved-1").string(), 1, "", Held{}},
       "it names " + (dir / "saved-1").string() + " as a moved copy, which isn't one of its own"},
      {"a copy named by the prefix alone", step::Saved{"a", full("a"), (journal.folder / "saved-").string(), 1, "", Held{}},
       "it names " + (journal.folder / "saved-").string() + " as a moved copy, which isn't one of its own"},
      {"a letter after the digits", step::Saved{"a", full("a"), (journal.folder / "saved-1a").string(), 1, "", Held{}},
       "it names " + (journal.folder / "saved-1a").string() + " as a moved copy, which isn't one of its own"},
      {"a copy up and back into the folder",
       step::Saved{"a", full("a"), (journal.folder / ".." / "lumo-restore-x" / "saved-1").string(), 1, "", Held{}}, ""},
      {"full and rel disagree", step::Saved{"b", full("a"), copy, 1, "", Held{}}, "it names " + full("a") + " for b"},
      {"Created for another path", step::Created{"b", full("a")}, "it names " + full("a") + " for b"},
      {"the top itself", step::Wrote{repo.string(), 1, ""}, "it names " + repo.string() + ", which isn't in this worktree"},
      {"outside the top", step::Wrote{(dir / "x").string(), 1, ""},
       "it names " + (dir / "x").string() + ", which isn't in this worktree"},
      {"through ..", step::MadeDir{full("real/../../x")},
       "it names " + full("real/../../x") + ", which isn't in this worktree"},
      {"through a link", step::RemovedDir{full("lnk/x")}, "it names " + full("lnk/x") + ": " + link_tail},
      {"into .git", step::Wrote{full(".git/config"), 1, ""},
       "it names " + full(".git/config") + ": .git/config: not a path Lumo will write in a repo"},
      {"a rename out of the tree", step::Renamed{full("a"), (dir / "a").string()},
       "it names " + (dir / "a").string() + ", which isn't in this worktree"},
      {"a good rename", step::Renamed{full("a"), full("A")}, ""},
      {"good index records", step::Index{"100644 " + oid + "\ta" + '\0' + "160000 " + std::string(64, 'F') + " 3\tb/c" + '\0'}, ""},
      {"a 39-digit id", step::Index{"100644 " + oid.substr(1) + "\ta" + '\0'},
       "its index record \"100644 " + oid.substr(1) + "\\ta\" isn't one Lumo writes"},
      {"stage 4", step::Index{"100644 " + oid + " 4\ta"}, "its index record \"100644 " + oid + " 4\\ta\" isn't one Lumo writes"},
      {"an 8 in the mode", step::Index{"100684 " + oid + "\ta"}, "its index record \"100684 " + oid + "\\ta\" isn't one Lumo writes"},
      {"no TAB", step::Index{"100644 " + oid + " a"}, "its index record \"100644 " + oid + " a\" isn't one Lumo writes"},
      {"a refused index path", step::Index{"100644 " + oid + "\t../x"},
       "its index record names a path that isn't the worktree's (../x: not a path Lumo will write in a repo)"},
      {"a doubled / in the plan", step::Begin{records::JsonValue(), repo.string(), {"a", "a//b"}},
       "it names \"a//b\", which isn't a path in a repo"},
      {"a good plan", step::Begin{records::JsonValue(), repo.string(), {"a/b", "c"}}, ""},
      {"a foreign Applied plan", step::Applied{records::JsonValue(Json::array())}, "what it has left to do isn't one of Lumo's"},
  };
  for (auto& c : cases) EXPECT_EQ(reason(c.step), c.reason) << c.name;
}

TEST_F(JournalCheckTest, TheFirstBadStepGivesTheReason) {
  // The first step is good and the other two are bad for different paths, so the path in the
  // message shows which of them was reported.
  journal.steps = {step::Begin{records::JsonValue(), repo.string(), {}}, step::MadeDir{(dir / "x").string()},
                   step::Wrote{repo.string(), 1, ""}};
  auto checked = check_journal_steps(journal, context());
  // Stops the test here on a pass, since the next line reads an error that a passing check doesn't
  // have.
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "it names " + (dir / "x").string() + ", which isn't in this worktree");
}

TEST_F(JournalCheckTest, CutPlans) {
  // A real snapshot of this repo, needed for the one "held" case that must pass.
  ASSIGN_OR_FAIL(WorktreeSnapshot snapshot, snapshot_worktree(git, repo, "before", {}));
  const std::string other = (dir / "elsewhere").string();
  // A complete plan that passes as it stands; cases change one member at a time. Its sid and n
  // also fix the ref it may keep: chat1 and 2 give the prefix refs/lumo-held/chat1/undo-2-, which
  // needs at least one more letter after it.
  const Json undo = {{"kind", "undo"}, {"folder", folder}, {"sid", "chat1"}, {"n", 2}};
  // Takes the plan by value, so undo itself stays whole for the next case. Setting a member to
  // nullptr is how a case leaves it out, since null counts as absent there.
  auto with = [](Json plan, const char* name, Json value) {
    plan[name] = std::move(value);
    return plan;
  };
  // Null stands for an absent member except in notes, where it's refused. A sid is looked up
  // through its folder, so chat1 without one is unknown even though the chat exists.
  struct Case {
    const char* name;
    Json plan;
    std::string reason;
  } cases[] = {
      {"null", Json(), ""},
      {"not an object", Json::array(), "what it has left to do isn't one of Lumo's"},
      {"a whole undo", undo, ""},
      {"a kind of another kind", {{"kind", 3}}, "its kind isn't one of Lumo's"},
      {"an unknown kind", {{"kind", "fork"}}, "it's for a \"fork\", which isn't a restore Lumo makes"},
      {"a negative n", {{"kind", "undo"}, {"n", -1}}, "its n isn't one of Lumo's"},
      {"a fraction", {{"since", 1.5}}, "its since isn't one of Lumo's"},
      {"a count as text", {{"count", "3"}}, "its count isn't one of Lumo's"},
      {"nulls count as absent", {{"n", nullptr}, {"since", nullptr}, {"folder", nullptr}}, ""},
      {"null notes", {{"notes", nullptr}}, "its notes aren't Lumo's"},
      {"notes that aren't text", {{"notes", Json::array({"a", 1})}}, "its notes aren't Lumo's"},
      {"text notes", {{"notes", Json::array({"a"})}}, ""},
      {"another project", {{"folder", other}}, "it's for the project " + other + ", not this one"},
      {"a folder of another kind", {{"folder", 1}}, "its folder isn't one of Lumo's"},
      {"an unknown chat", with(undo, "sid", "nope"), "it's for a chat \"nope\" this project doesn't have"},
      {"a chat id that isn't one", with(undo, "sid", "a/b"), "it's for a chat \"a/b\" this project doesn't have"},
      {"a chat without its folder", {{"sid", "chat1"}}, "it's for a chat \"chat1\" this project doesn't have"},
      {"undo without n", with(undo, "n", nullptr), "it doesn't say which chat and turn it's for"},
      {"revert without a chat", {{"kind", "revert"}, {"n", 1}}, "it doesn't say which chat and turn it's for"},
      {"spotlight without a chat", {{"kind", "spotlight"}}, ""},
      {"another repo", {{"root", other}}, "it's for the repo at " + other + ", not this worktree"},
      {"this repo", {{"root", folder + "/"}}, ""},
      {"held not an id", {{"held", "HEAD"}}, "it names HEAD as its snapshot, which isn't one of this repo's"},
      {"held a tree", {{"held", tree}}, "it names " + tree + " as its snapshot, which isn't one of this repo's"},
      {"held a commit that isn't a snapshot", {{"held", commit}},
       "it names " + commit + " as its snapshot, which isn't one of this repo's"},
      {"held a snapshot", {{"held", snapshot.commit}}, ""},
      {"keep exactly its prefix", with(undo, "keep", "refs/lumo-held/chat1/undo-2-"),
       "it names the ref refs/lumo-held/chat1/undo-2-, which isn't one Lumo keeps for it"},
      {"keep one letter more", with(undo, "keep", "refs/lumo-held/chat1/undo-2-a"), ""},
      {"keep for another turn", with(undo, "keep", "refs/lumo-held/chat1/undo-3-a"),
       "it names the ref refs/lumo-held/chat1/undo-3-a, which isn't one Lumo keeps for it"},
      {"keep with dots", with(undo, "keep", "refs/lumo-held/chat1/undo-2-a..b"),
       "it names the ref refs/lumo-held/chat1/undo-2-a..b, which isn't one Lumo keeps for it"},
      {"keep with an empty piece", with(undo, "keep", "refs/lumo-held/chat1/undo-2-a//b"),
       "it names the ref refs/lumo-held/chat1/undo-2-a//b, which isn't one Lumo keeps for it"},
      {"keep of a revert", {{"kind", "revert"}, {"folder", folder}, {"sid", "chat1"}, {"n", 4}, {"keep", "refs/lumo-revert/chat1/4-x"}}, ""},
      {"keep without a kind", {{"keep", "refs/lumo-held/x/y"}}, ""},
      {"keep of a branch", {{"keep", "refs/heads/main"}}, "it names the ref refs/heads/main, which isn't one Lumo keeps for it"},
  };
  for (auto& c : cases) EXPECT_EQ(plan_reason(c.plan), c.reason) << c.name;

  // Comes after the table because its cases need a project to match. With none, even the folder
  // that "a whole undo" passed with is refused.
  project.reset();
  EXPECT_EQ(plan_reason({{"folder", folder}}), "it's for the project " + folder + ", not this one");
}

TEST_F(JournalCheckTest, RelativePaths) {
  EXPECT_THAT(repo_relative_path(repo, repo / "a" / "b.txt"), testing::HasValue(std::string("a/b.txt")));
  // A slash at the end of the top changes nothing: the result is still "a".
  EXPECT_THAT(repo_relative_path(repo.string() + "/", repo / "a"), testing::HasValue(std::string("a")));
  // A neighbour whose name only begins with the top's: the text matches up to the "x", where a
  // separator would have to be.
  EXPECT_THAT(repo_relative_path(repo, repo.string() + "x/a"),
              testing::FailsWith("it names " + repo.string() + "x/a, which isn't in this worktree"));
  // Joining keeps the "." piece, and the path is refused rather than tidied to "a".
  EXPECT_THAT(repo_relative_path(repo, repo / "." / "a"),
              testing::FailsWith("it names " + (repo / "." / "a").string() + ", which isn't in this worktree"));
}

}  // namespace
}  // namespace lumo::snapshot
