// Recovery of a restore that stopped part way: journals are finished or rolled back, files the
// user changed meanwhile stay, journals that can't be used or trusted are set aside or refused,
// and each outcome is worded for the user.
#include "snapshot/RestoreRecovery.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "platform/FileReading.h"
#include "snapshot/JournalRollback.h"
#include "snapshot/JournalledFiles.h"
#include "snapshot/Snapshot.h"
#include "store/Transcript.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
namespace step = records::step;
using Json = nlohmann::ordered_json;
using testing::fixture_git;
using testing::IsOk;
using testing::read_text;
using testing::write_text;

// The whole message of a recovery that put everything back. Tests compare the full text, so an
// exception for a changed file, a doubt about the record or a mention of a kept folder would make
// them fail.
constexpr std::string_view kRolledBack =
    "Lumo was closed in the middle of a restore. The files are back as they were before it, so you can try again.";

// A test writes a real journal into the repository's .git folder, lets its owner go with crash(),
// and runs recovery on what is left on disk. The order matters: recovery refuses while the
// journal's object is still alive, and a kept folder can be looked up only after recovery has made
// it.
class RestoreRecoveryTest : public testing::WorkspaceTest {
 protected:
  // The plans below name chat1, and finishing a restore adds an entry to that chat's transcript,
  // so the session has to exist first.
  RestoreRecoveryTest() {
    records::Session chat;
    chat.id = "chat1";
    store::save_session(data, folder, chat);
  }

  // EXPECT is used because ASSERT can't stand in a function that returns a value. Without an op
  // the journal carries JSON null. The plan lists the paths the restore means to touch; recovery
  // falls back on it when the record may be cut short.
  RestoreJournal begin(std::vector<std::string> plan = {}, Json op = Json()) {
    auto journal = begin_restore_journal(repo / ".git", repo, records::JsonValue(std::move(op)), std::move(plan));
    EXPECT_THAT(journal, IsOk());
    return std::move(*journal);
  }
  void append(RestoreJournal& journal, Step s) { ASSERT_THAT(journal_append_step(journal, std::move(s)), IsOk()); }
  // The process that wrote the journal ends without closing it.
  static fs::path crash(RestoreJournal&& journal) {
    // The parameter is just a reference, so without this move the caller's object would live on
    // and keep holding the journal. The local is destroyed at the return, after its folder path
    // has been copied out.
    RestoreJournal ending = std::move(journal);
    return ending.folder;
  }
  // The restore's change of `rel` to `content`, journalled as the restore does it.
  void replace(RestoreJournal& journal, const std::string& rel, std::string_view content) {
    // The present file is moved into the journal folder, the new content is written, and then that
    // content is recorded, which adds a Saved and a Wrote step. The Wrote record is what lets
    // recovery tell the restore's content from a later edit.
    ASSERT_THAT(save_aside(journal, rel, repo / rel), IsOk());
    write_text(repo / rel, content);
    ASSERT_THAT(record_wrote(journal, rel, repo / rel), IsOk());
  }
  Result<std::vector<RestoreOutcome>> recover() { return recover_restore_journal(git, data, repo, repo); }
  // The single outcome's message, or the error.
  std::string recovered_message() {
    // An error or an unexpected number of outcomes becomes text too, so one comparison covers
    // success and refusal. "0 outcomes" means recovery succeeded with nothing to tell the user.
    auto outcomes = recover();
    if (!outcomes) return "error: " + outcomes.error().message();
    if (outcomes->size() != 1) return fmt::format("{} outcomes", outcomes->size());
    return (*outcomes)[0].message;
  }
  std::vector<std::string> git_folder_names(std::string_view prefix) {
    std::vector<std::string> names;
    for (auto& name : testing::list_names(repo / ".git"))
      if (name.starts_with(prefix)) names.push_back(name);
    return names;
  }
  // The journal folders, kept or not.
  std::vector<std::string> journal_folders() {
    std::vector<std::string> names = git_folder_names("lumo-restore-");
    for (auto& kept : git_folder_names("lumo-kept-")) names.push_back(kept);
    return names;
  }
  fs::path kept_folder() {
    auto kept = git_folder_names("lumo-kept-");
    // A test that goes through several cases has to remove the folder left by the case before.
    // With none, the empty path lets the test run on to its own comparisons instead of indexing an
    // empty list.
    EXPECT_EQ(kept.size(), 1u);
    return kept.empty() ? fs::path() : repo / ".git" / kept[0];
  }
};

TEST_F(RestoreRecoveryTest, ABeginOnlyJournalIsDiscarded) {
  // Recovery hands this back with its outcome, so the caller can tell which operation was
  // interrupted.
  const Json op = {{"kind", "revert"}, {"folder", folder}, {"sid", "chat1"}, {"n", 1}};
  crash(begin({"README"}, op));
  auto outcomes = recover();
  ASSERT_THAT(outcomes, IsOk());
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ((*outcomes)[0].message, kRolledBack);
  EXPECT_EQ((*outcomes)[0].op.get(), op);
  EXPECT_TRUE(journal_folders().empty());
  // A second recovery finds no folder, so the user isn't told twice.
  EXPECT_EQ(recovered_message(), "0 outcomes");
}

TEST_F(RestoreRecoveryTest, AnotherHolderStopsRecoveryAndNothingIsTouched) {
  // This object stays alive through recover(), so the journal still has a holder, as it would with
  // a second running process.
  RestoreJournal running = begin({"README"});
  replace(running, "README", "restored\n");
  auto outcomes = recover();
  ASSERT_FALSE(outcomes);
  EXPECT_EQ(outcomes.error().message(),
            "Another copy of Lumo is restoring files in this folder. Try again when it's done.");
  EXPECT_EQ(read_text(repo / "README"), "restored\n");
  EXPECT_TRUE(fs::exists(running.folder / "saved-1"));
  EXPECT_EQ(running.steps.size(), 3u);
  // Once the holder is gone the same journal is rolled back.
  crash(std::move(running));
  EXPECT_EQ(recovered_message(), kRolledBack);
  EXPECT_EQ(read_text(repo / "README"), "hello\n");
}

TEST_F(RestoreRecoveryTest, AnAppliedJournalFinishesItsCutPlanAndMovesNothingBack) {
  // Finishing the undo has to make this commit reachable as refs/lumo-redo/chat1/2. Until then the
  // ref under refs/lumo-held keeps git from pruning it.
  ASSIGN_OR_FAIL(WorktreeSnapshot held, snapshot_worktree(git, repo, "before", {}));
  const std::string keep = "refs/lumo-held/chat1/undo-2-a";
  fixture_git(repo, {"update-ref", keep, held.commit});
  // The results checked below come from these values: sid and n give the ref's chat1/2 and the
  // text "Undid turn 2", and held gives the commit the ref must point to.
  const Json plan = {{"kind", "undo"}, {"folder", folder}, {"sid", "chat1"}, {"n", 2}, {"since", 5}, {"count", 1},
                     {"root", folder}, {"held", held.commit}, {"keep", keep}};
  RestoreJournal journal = begin({"README"}, plan);
  replace(journal, "README", "restored\n");
  // Applied is the dividing line. Without this step the same journal would be rolled back and
  // README would read "hello" again; with it the files count as done and the bookkeeping is
  // finished.
  append(journal, step::Applied{records::JsonValue(plan)});
  crash(std::move(journal));

  EXPECT_EQ(recovered_message(), "Lumo was closed just as a restore ended. It had worked, and it's finished now.");
  EXPECT_EQ(read_text(repo / "README"), "restored\n");
  EXPECT_TRUE(journal_folders().empty());
  EXPECT_EQ(testing::rev_parse(repo, "refs/lumo-redo/chat1/2"), held.commit);
  auto transcript = store::read_transcript(data, folder, "chat1");
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0]["text"], "Undid turn 2");
}

TEST_F(RestoreRecoveryTest, AFileChangedMeanwhileStaysAndItsOriginalIsKept) {
  write_text(repo / "b.txt", "b before\n");
  RestoreJournal journal = begin({"README", "b.txt"});
  replace(journal, "README", "restored\n");
  replace(journal, "b.txt", "b restored\n");
  crash(std::move(journal));
  // README now matches neither its original nor its Wrote record, so putting the original back
  // would destroy the edit. b.txt still matches its record and can go back.
  write_text(repo / "README", "the user's own edit\n");

  const std::string message = recovered_message();
  // Looked up after recovery, which gives the folder its lumo-kept- name. It is kept because
  // saved-1 couldn't go home.
  const fs::path kept = kept_folder();
  EXPECT_EQ(message, fmt::format("Lumo was closed in the middle of a restore, and the files went back as they were, "
                                 "except README: they changed since, so they stay as they are. The earlier versions "
                                 "are in {}.",
                                 kept.string()));
  EXPECT_EQ(read_text(repo / "README"), "the user's own edit\n");
  EXPECT_EQ(read_text(kept / "saved-1"), "hello\n");
  EXPECT_EQ(read_text(repo / "b.txt"), "b before\n");
  EXPECT_TRUE(git_folder_names("lumo-restore-").empty());
}

TEST_F(RestoreRecoveryTest, StepsAlreadyUndoneAreSkipped) {
  RestoreJournal journal = begin({"README", "new.txt"});
  replace(journal, "README", "restored\n");
  // Journalled but with no file on disk, which is how things look once a rollback has removed the
  // new file.
  append(journal, step::Created{"new.txt", (repo / "new.txt").string()});
  // A rollback that got this far before: the copy is back and the new file gone.
  fs::rename(journal.folder / "saved-1", repo / "README");
  write_text(repo / "README", "hello\n");
  crash(std::move(journal));
  // README differs from its Wrote record here, as it does after a user's edit, but saved-1 has
  // already left the folder. That has to count as a step already undone; taken for an edit, README
  // would be named as an exception.
  EXPECT_EQ(recovered_message(), kRolledBack);
  EXPECT_EQ(read_text(repo / "README"), "hello\n");
}

TEST_F(RestoreRecoveryTest, LongOrDamagedJournalsMayBeCutShort) {
  // Shared opening of the messages for a record whose end can't be relied on. What follows it
  // depends on the paths that changed, the planned paths without a readable step, and whether a
  // folder is kept.
  const std::string start =
      "Lumo was closed in the middle of a long restore, and the end of its record may be cut short (a power cut can "
      "do that). It put back everything it had a record of";
  {
    SCOPED_TRACE("300 steps, all put back, one path unconfirmed");
    // x.txt is planned but gets no step, so recovery can't know whether a lost step had touched
    // it. README has its steps and is not named.
    RestoreJournal journal = begin({"README", "x.txt"});
    replace(journal, "README", "restored\n");
    // Begin, Saved and Wrote are there already, so this adds m3 to m299, 297 steps. None of these
    // folders is made on disk; recovery has to pass over a missing folder as nothing to remove.
    while (journal.steps.size() < 300)
      append(journal, step::MadeDir{(repo / fmt::format("m{}", journal.steps.size())).string()});
    crash(std::move(journal));
    EXPECT_EQ(recovered_message(), start + ", but it can't confirm x.txt (and the index for them): check them.");
    EXPECT_EQ(read_text(repo / "README"), "hello\n");
    EXPECT_TRUE(journal_folders().empty());
  }
  {
    SCOPED_TRACE("seven paths changed meanwhile");
    std::vector<std::string> plan;
    // Without a plan there are no paths to name as unconfirmed, so the message speaks of the index
    // and the case of file names instead.
    RestoreJournal journal = begin();
    // A Created step without a Wrote leaves no record of the bytes, so recovery can't tell the
    // restore's file from one the user made, and leaves all seven.
    for (int i = 1; i <= 7; ++i) {
      const std::string rel = fmt::format("f{}", i);
      append(journal, step::Created{rel, (repo / rel).string()});
      write_text(repo / rel, "made, never recorded as written\n");
    }
    // Eight steps so far, so m8 to m255 fill the journal up to 256, which is already enough for
    // the warning about a cut record.
    while (journal.steps.size() < 256)
      append(journal, step::MadeDir{(repo / fmt::format("m{}", journal.steps.size())).string()});
    crash(std::move(journal));
    const std::string message = recovered_message();
    // Steps are undone from the last to the first, so f7 is named first. Five names are spelled
    // out; the other 7 - 5 = 2, f2 and f1, are just counted.
    EXPECT_EQ(message, start + ", except f7, f6, f5, f4, f3 and 2 more: they changed since, so they stay as they "
                               "are, but it can't confirm the index and the case of file names: check them. The "
                               "files it had moved are in " +
                           kept_folder().string() + ".");
    EXPECT_TRUE(fs::exists(repo / "f1"));
  }
  {
    SCOPED_TRACE("a line broken in the middle of the journal");
    // kept_folder() expects exactly one folder, and the case before left its own.
    fs::remove_all(kept_folder());
    RestoreJournal journal = begin({"README"});
    replace(journal, "README", "restored\n");
    const fs::path folder = crash(std::move(journal));
    std::string text = read_text(folder / "journal");
    // The journal has one step per line. The broken line goes right after Begin, so the plan can
    // still be read, while Saved and Wrote lie behind the break.
    text.insert(text.find('\n') + 1, "{\"s\":\"Wro\n");
    write_text(folder / "journal", text);
    const std::string message = recovered_message();
    // The journal is short, but the break makes it count as cut. README is known from the plan
    // alone and its original is still in the folder, so the folder is kept.
    EXPECT_EQ(message, start + ", but it can't confirm README (and the index for them): check them. The files it "
                               "had moved are in " +
                           kept_folder().string() + ".");
    EXPECT_EQ(read_text(repo / "README"), "restored\n") << "the steps after the broken line are not acted on";
  }
}

TEST_F(RestoreRecoveryTest, UnusableJournals) {
  // A journal with no readable step and nothing else goes without a word.
  fs::create_directories(repo / ".git" / "lumo-restore-a");
  write_text(repo / ".git" / "lumo-restore-a" / "journal", "not json\n");
  EXPECT_EQ(recovered_message(), "0 outcomes");
  EXPECT_TRUE(journal_folders().empty());

  // With a moved copy in it the folder is kept for the user.
  fs::create_directories(repo / ".git" / "lumo-restore-b");
  // An empty journal is as unusable as a garbled one. The saved-1 beside it makes the difference,
  // since it may be the last copy of somebody's file.
  write_text(repo / ".git" / "lumo-restore-b" / "journal", "");
  write_text(repo / ".git" / "lumo-restore-b" / "saved-1", "somebody's file\n");
  auto outcomes = recover();
  ASSERT_THAT(outcomes, IsOk());
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ((*outcomes)[0].message, fmt::format("An earlier restore stopped part way and left files behind. Lumo has "
                                                "put them in {} and changed nothing else.",
                                                (repo / ".git" / "lumo-kept-b").string()));
  // The op is stored in Begin, which couldn't be read, so a caller has to be ready for JSON null.
  EXPECT_TRUE((*outcomes)[0].op.get().is_null());
  EXPECT_EQ(read_text(repo / ".git" / "lumo-kept-b" / "saved-1"), "somebody's file\n");

  // A finished restore's folder that Lumo ended before removing goes, whatever it holds.
  fs::create_directories(repo / ".git" / "lumo-finished-c");
  // A saved copy kept the folder above, but not this one: its name says the restore had ended, so
  // the copy is no longer needed. lumo-kept-b is still there and isn't reported again.
  write_text(repo / ".git" / "lumo-finished-c" / "saved-1", "copy\n");
  EXPECT_EQ(recovered_message(), "0 outcomes");
  EXPECT_TRUE(git_folder_names("lumo-finished-").empty());
}

TEST_F(RestoreRecoveryTest, AWorkTreeThatMovedIsNotRolledBack) {
  RestoreJournal journal = begin({"README"});
  replace(journal, "README", "restored\n");
  const fs::path folder = crash(std::move(journal));
  // The journal speaks of where the work tree was.
  const fs::path old_place = dir / "old-place";
  fs::create_directories(old_place);
  std::string text = read_text(folder / "journal");
  // The search starts from the beginning after each replacement, so the loop ends only if the new
  // path doesn't contain the old one.
  for (std::size_t at; (at = text.find(repo.string())) != std::string::npos;)
    text.replace(at, repo.string().size(), old_place.string());
  write_text(folder / "journal", text);

  const std::string message = recovered_message();
  // README is in reach at its new place, but the steps name the old one, so recovery leaves it and
  // keeps the saved original for the user.
  EXPECT_EQ(message, fmt::format("An earlier restore stopped part way, and this folder has moved since, so Lumo can't "
                                 "take it back. Check your files: the originals it had moved are in {}.",
                                 kept_folder().string()));
  EXPECT_EQ(read_text(repo / "README"), "restored\n");
}

TEST_F(RestoreRecoveryTest, AJournalThatFailsItsChecksIsRefusedAndNothingChanges) {
  write_text(dir / "outside.txt", "not the work tree's\n");
  RestoreJournal journal = begin({"README"});
  replace(journal, "README", "restored\n");
  // The steps before this one could be undone by themselves. With the bad one last, an unchanged
  // README shows that the whole journal is checked before any of it is acted on.
  append(journal, step::Created{"outside.txt", (dir / "outside.txt").string()});
  const fs::path folder = crash(std::move(journal));
  const std::string before = read_text(folder / "journal");

  // Tried twice, because a refusal must leave the journal where and as it was. A first attempt
  // that renamed or removed it would let the second one pass.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto outcomes = recover();
    ASSERT_FALSE(outcomes);
    EXPECT_EQ(outcomes.error().message(),
              fmt::format("An earlier restore stopped part way, and Lumo won't act on its record in {}: it names {}, "
                          "which isn't in this worktree. Nothing was changed. Look in that folder for files you want "
                          "to keep, then remove it: until then Lumo won't restore files here.",
                          folder.string(), (dir / "outside.txt").string()));
  }
  EXPECT_EQ(read_text(dir / "outside.txt"), "not the work tree's\n");
  EXPECT_EQ(read_text(repo / "README"), "restored\n");
  EXPECT_EQ(read_text(folder / "journal"), before);
  EXPECT_TRUE(fs::exists(folder / "saved-1"));
}

TEST_F(RestoreRecoveryTest, AFailedRollbackIsTriedAgainNextTime) {
  RestoreJournal journal = begin({"README"});
  replace(journal, "README", "restored\n");
  // One index entry as git lists it: mode, object id, stage 0, a tab and the path. The NUL that
  // ends it is appended as a char, since appending the literal "\0" would add an empty string.
  append(journal, step::Index{fmt::format("100644 {} 0\tREADME", testing::rev_parse(repo, "HEAD:README")) + '\0'});
  crash(std::move(journal));
  // Another git holds the index.
  write_text(repo / ".git" / "index.lock", "");
  auto outcomes = recover();
  ASSERT_FALSE(outcomes);
  // Git's own error goes on with a path and further text, so the start and the end of the message
  // are matched separately.
  EXPECT_THAT(outcomes, testing::FailsContaining("An earlier restore stopped part way and can't be taken back yet "
                                                 "(the index: fatal: Unable to create"));
  EXPECT_THAT(outcomes, testing::FailsContaining(
                            "). Nothing else was changed. Close what holds those files and try again."));
  // The folder still has its lumo-restore- name, so the next recovery finds it; as a kept folder
  // it would be passed over.
  EXPECT_EQ(git_folder_names("lumo-restore-").size(), 1u);

  fs::remove(repo / ".git" / "index.lock");
  EXPECT_EQ(recovered_message(), kRolledBack);
  EXPECT_EQ(read_text(repo / "README"), "hello\n");
}

TEST_F(RestoreRecoveryTest, ALinkAnEarlierVersionMadeInPlaceBeforeItsStepIsSetAside) {
  // Earlier versions had git make a link in place and journalled it after that: a journal left
  // by one that stopped in between ends with the step before, and no step describes the link.
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a link replaced" : "a link added");
    // The second round starts in the repository the first one left, so the kept folder and the
    // link have to go. fs::remove takes away the link, not what it points to.
    for (const auto& kept : git_folder_names("lumo-kept-")) fs::remove_all(repo / ".git" / kept);
    fs::remove(repo / "ln");
    if (replaced) fs::create_symlink("old-target", repo / "ln");
    RestoreJournal journal = begin({"ln"});
    // Either way the name ln is free afterwards and the journal ends at two steps: Begin, then
    // Saved for the old link or Created for a new one.
    if (replaced)
      ASSERT_THAT(save_aside(journal, "ln", repo / "ln"), IsOk());
    else
      append(journal, step::Created{"ln", (repo / "ln").string()});
    fs::create_symlink("README", repo / "ln");
    crash(std::move(journal));

    const std::string message = recovered_message();
    const fs::path kept = kept_folder();
    // Recovery moves the unexplained link into the folder instead of deleting it, so it isn't lost
    // if it was the user's, and undoes what the record does cover.
    EXPECT_EQ(message, fmt::format("Lumo was closed in the middle of a restore, and its record of it was cut short. "
                                   "Check your files: it put back all it had a record of, and the other files it had "
                                   "moved are in {}.",
                                   kept.string()));
    EXPECT_EQ(fs::read_symlink(kept / "saved-unrecorded-2"), "README");
    if (replaced)
      EXPECT_EQ(fs::read_symlink(repo / "ln"), "old-target");
    else
      EXPECT_FALSE(fs::is_symlink(repo / "ln"));
  }
}

TEST_F(RestoreRecoveryTest, DescribingAFailedRestore) {
  {
    SCOPED_TRACE("all put back");
    // Both values lead to the same rollback; the choice changes just the wording after the error.
    for (auto say : {SayNothingChanged::Yes, SayNothingChanged::No}) {
      RestoreJournal journal = begin({"README"});
      replace(journal, "README", "restored\n");
      // Copied first, because the journal is moved into the call below.
      const fs::path folder = journal.folder;
      EXPECT_EQ(describe_restore_failure(std::move(journal), "README: disk full", say, git),
                say == SayNothingChanged::Yes ? "README: disk full — nothing was changed" : "README: disk full");
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(read_text(repo / "README"), "hello\n");
    }
  }
  {
    SCOPED_TRACE("changed meanwhile");
    RestoreJournal journal = begin({"README"});
    replace(journal, "README", "restored\n");
    write_text(repo / "README", "edited while restoring\n");
    const std::string message = describe_restore_failure(std::move(journal), "it failed", SayNothingChanged::Yes, git);
    EXPECT_EQ(message, fmt::format("it failed — README changed meanwhile, so it stays as it is, and the version from "
                                   "before is in {}",
                                   kept_folder().string()));
    fs::remove_all(kept_folder());
  }
  {
    SCOPED_TRACE("the rollback fails");
    RestoreJournal journal = begin({"README"});
    // Undoing this step means renaming gone-b back to gone-a.
    append(journal, step::Renamed{(repo / "gone-a").string(), (repo / "gone-b").string()});
    write_text(repo / "gone-a", "in the way\n");
    write_text(repo / "gone-b", "moved\n");
    fs::remove(repo / "gone-a");
    // A file can't be renamed over a folder, so the way back is blocked and the rollback fails.
    fs::create_directories(repo / "gone-a" / "full");
    const fs::path folder = journal.folder;
    const std::string message = describe_restore_failure(std::move(journal), "it failed", SayNothingChanged::Yes, git);
    // What stands between the two ends is the system's own error text, so it isn't compared.
    EXPECT_TRUE(message.starts_with("it failed — and some files couldn't be put back (" + (repo / "gone-b").string() +
                                    ": "))
        << message;
    EXPECT_TRUE(message.ends_with("). The originals are in " + folder.string())) << message;
    EXPECT_TRUE(fs::exists(folder)) << "left for the next recovery";
  }
}

}  // namespace
}  // namespace lumo::snapshot
