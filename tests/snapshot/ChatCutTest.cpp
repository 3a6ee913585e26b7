// A chat's record follows its files back to a checkpoint: undo and redo entries with their notes
// and refs, reverts that cut later turns out of the transcript and the checkpoints, each once
// only however often the plan runs.
#include "snapshot/ChatCut.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "store/ChatFolders.h"
#include "store/Transcript.h"

#include "base/JsonLines.h"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::fixture_git;
using testing::read_text;
using testing::write_text;

// Each case hands a JSON plan to cut_chat_history through run, then reads back what it left on
// disk and in the repository: the transcript, the trimmed transcript, the checkpoints and the
// refs. The constructor saves the one session, chat1, that the plans name by folder and sid. The
// undo and revert cases run the same plan twice, because a repeated plan must add nothing. The
// last case stands apart: it calls turn_start_time on entries built in memory and reads no file.
class ChatCutTest : public testing::WorkspaceTest {
 protected:
  ChatCutTest() {
    records::Session session;
    session.id = "chat1";
    store::save_session(data, folder, session);
    chat = *store::session_dir(data, folder, "chat1");
  }
  // Whether the record was written is TurnUndoTest's concern; these cases look at what was cut.
  void run(const Json& plan) { (void)cut_chat_history(records::JsonValue(plan), git, data); }
  std::vector<Json> transcript() { return store::read_transcript(data, folder, "chat1"); }
  // The entries without their "ts", which the store adds.
  std::vector<Json> entries_without_ts() {
    std::vector<Json> entries = transcript();
    for (auto& entry : entries) entry.erase("ts");
    return entries;
  }
  bool has_ref(const std::string& ref) {
    // for-each-ref prints nothing and still succeeds when no ref matches, so empty output means
    // the ref is absent.
    return !fixture_git(repo, {"for-each-ref", "--format=%(refname)", ref}).empty();
  }

  fs::path chat;
};

TEST_F(ChatCutTest, UndoRecordsOnceAndMovesTheHeldWorkToTheRedoRef) {
  const std::string held = testing::rev_parse(repo);
  const std::string keep = "refs/lumo-held/chat1/undo-3-a";
  fixture_git(repo, {"update-ref", keep, held});
  // The 7 among the notes has no entry in the expected list: a note that isn't text is left out.
  // The plan has no count either, and the entry then carries a null one.
  const Json plan = {{"kind", "undo"}, {"folder", folder}, {"sid", "chat1"}, {"n", 3},     {"since", 1700},
                     {"root", folder}, {"held", held},     {"keep", keep},   {"notes", {"a.png wasn't put back", 7}}};
  run(plan);
  run(plan);
  // Json is nlohmann's ordered_json, whose objects compare as sequences, so the order of the keys
  // counts here as well as their values.
  const std::vector<Json> expected = {
      {{"kind", "undo"}, {"n", 3}, {"since", 1700}, {"count", nullptr}, {"redo", held}, {"text", "Undid turn 3"},
       {"restore", keep}},
      {{"kind", "note"}, {"text", "a.png wasn't put back"}},
  };
  EXPECT_EQ(entries_without_ts(), expected);
  // The redo ref's name is built from the plan's sid and n, and it points at the held commit
  // before the keep ref may go.
  EXPECT_EQ(testing::rev_parse(repo, "refs/lumo-redo/chat1/3"), held);
  EXPECT_FALSE(has_ref(keep));
}

TEST_F(ChatCutTest, AnUndoWhoseRedoRefFailsKeepsItsKeepRef) {
  const std::string keep = "refs/lumo-held/chat1/undo-1-a";
  fixture_git(repo, {"update-ref", keep, "HEAD"});
  // Forty e's have the form of a commit id but name no object in this repository, so git refuses
  // to point the redo ref at them.
  run({{"kind", "undo"}, {"folder", folder}, {"sid", "chat1"}, {"n", 1}, {"root", folder},
       {"held", std::string(40, 'e')}, {"keep", keep}});
  EXPECT_TRUE(has_ref(keep));
  EXPECT_FALSE(has_ref("refs/lumo-redo/chat1/1"));
  // The undo is still recorded although its ref failed. The plan has no notes, so the undo is the
  // one entry.
  EXPECT_EQ(transcript().size(), 1u);
}

TEST_F(ChatCutTest, RedoEntriesCarryNoUndoKeys) {
  // since, count and held are given so that their absence from the redo entry below means
  // something: an undo would have carried since and count, and held as "redo".
  run({{"kind", "redo"}, {"folder", folder}, {"sid", "chat1"}, {"n", 2}, {"since", 5}, {"count", 4},
       {"held", "abc"}, {"keep", "refs/lumo-held/chat1/redo-2-a"}, {"notes", {"one", "two"}}});
  const std::vector<Json> expected = {
      {{"kind", "redo"}, {"n", 2}, {"text", "Redid turn 2"}, {"restore", "refs/lumo-held/chat1/redo-2-a"}},
      {{"kind", "note"}, {"text", "one"}},
      {{"kind", "note"}, {"text", "two"}},
  };
  EXPECT_EQ(entries_without_ts(), expected);
}

TEST_F(ChatCutTest, PlansOfOtherKindsChangeNothing) {
  // The kind is matched exactly: a capital letter or an added "s" makes it another kind, and so
  // does an empty one.
  for (const char* kind : {"Undo", "reverts", "Revert", "", "spotlight"})
    run({{"kind", kind}, {"folder", folder}, {"sid", "chat1"}, {"n", 1}, {"since", 1}, {"keep", "k"}});
  // A plan that isn't an object at all must be passed over too, not throw.
  run(Json::array());
  EXPECT_TRUE(transcript().empty());
  // An absent file and an empty one both read as no entries, so this also checks that the file was
  // never created.
  EXPECT_FALSE(fs::exists(chat / store::kTranscriptFile));
}

// Turns 1 to 3, each after its checkpoint; the context was cleared in turn 2.
constexpr std::string_view kTranscript =
    "{\"kind\":\"user\",\"text\":\"one\",\"ts\":100}\n"
    "\n"
    "{\"kind\":\"agent\",\"text\":\"r1\",\"ts\":110}\n"
    "   \n"
    "{\"kind\":\"user\",\"text\":\"two\",\"ts\":200}\n"
    "{\"kind\":\"cleared\",\"text\":\"x\",\"ts\":205}\n"
    "{\"kind\":\"agent\",\"text\":\"r2\",\"ts\":210}\n"
    "{\"kind\":\"user\",\"text\":\"three\",\"ts\":300}\r\n"
    "{\"kind\":\"agent\",\"text\":\"r3\",\"ts\":310}\n";
// Each checkpoint is stamped one before the request that opens its turn: 99 before 100, 199 before
// 200, 299 before 300.
constexpr std::string_view kCheckpoints =
    "{\"n\":1,\"ts\":99,\"commit\":\"c1\"}\n{\"n\":2,\"ts\":199,\"commit\":\"c2\"}\n{\"n\":3,\"ts\":299,\"commit\":\"c3\"}\n";

TEST_F(ChatCutTest, RevertsCutTheLaterTurns) {
  // A cut writes the lines back without the blank ones and with plain newlines, so these pieces
  // differ from kTranscript. Where nothing is cut, kTranscript stays byte for byte, its blank
  // lines and its carriage return included.
  const std::string line1 = "{\"kind\":\"user\",\"text\":\"one\",\"ts\":100}\n";
  const std::string line2 = "{\"kind\":\"agent\",\"text\":\"r1\",\"ts\":110}\n";
  const std::string turn2 =
      "{\"kind\":\"user\",\"text\":\"two\",\"ts\":200}\n{\"kind\":\"cleared\",\"text\":\"x\",\"ts\":205}\n"
      "{\"kind\":\"agent\",\"text\":\"r2\",\"ts\":210}\n";
  const std::string turn3 = "{\"kind\":\"user\",\"text\":\"three\",\"ts\":300}\n{\"kind\":\"agent\",\"text\":\"r3\",\"ts\":310}\n";
  const std::string cp1 = "{\"n\":1,\"ts\":99,\"commit\":\"c1\"}\n";
  const std::string cp2 = "{\"n\":2,\"ts\":199,\"commit\":\"c2\"}\n";
  const std::string more = " (the agent's own memory still has them).";
  // The cut starts at the request that opened the turn, even when since is a little later. With
  // since 201 the request at 200 goes too, so turns 2 and 3 are trimmed and two turns are counted.
  // With since 999 no entry is late enough, and with since 0 or none nothing is cut from the
  // transcript.
  struct Case {
    const char* name;
    Json plan;  // folder, sid and keep added
    std::string kept;
    std::string trimmed;
    // Checkpoints are cut by n alone: those numbered n and above go, even in the rows where the
    // transcript loses nothing.
    std::string checkpoints;
    // The "cleared" entry is expected just where the cut took a cleared line out, as in the rows
    // that cut turn 2.
    std::vector<std::string> entries;  // "kind: text" of the entries appended
  } cases[] = {
      {"two turns, one cleared, with notes", {{"n", 2}, {"since", 201}, {"notes", {"x.bin differs.", "y too."}}},
       line1 + line2, turn2 + turn3, cp1,
       {"cleared: Context cleared — the agent still starts fresh (a revert can't bring its memory back).",
        "revert: Reverted files to checkpoint #2 and removed 2 later turns from this chat" + more +
            " x.bin differs. y too."}},
      {"one turn", {{"n", 3}, {"since", 301}}, line1 + line2 + turn2, turn3, cp1 + cp2,
       {"revert: Reverted files to checkpoint #3 and removed 1 later turn from this chat" + more}},
      {"since 0", {{"n", 2}, {"since", 0}}, std::string(kTranscript), "", cp1,
       {"revert: Reverted files to checkpoint #2"}},
      {"no since", {{"n", 2}}, std::string(kTranscript), "", cp1, {"revert: Reverted files to checkpoint #2"}},
      {"later than every entry", {{"n", 3}, {"since", 999}}, std::string(kTranscript), "", cp1 + cp2,
       {"revert: Reverted files to checkpoint #3"}},
      {"from the first line", {{"n", 1}, {"since", 100}}, "", line1 + line2 + turn2 + turn3, "",
       {"cleared: Context cleared — the agent still starts fresh (a revert can't bring its memory back).",
        "revert: Reverted files to checkpoint #1 and removed 3 later turns from this chat" + more}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one chat, so all three files are set back first. A trimmed transcript left by
    // the row before would be added to, not replaced.
    write_text(chat / store::kTranscriptFile, kTranscript);
    write_text(chat / kCheckpointsFile, kCheckpoints);
    fs::remove(chat / kTrimmedTranscriptFile);
    Json plan = c.plan;
    plan["kind"] = "revert";
    plan["folder"] = folder;
    plan["sid"] = "chat1";
    plan["keep"] = "refs/lumo-revert/chat1/1-a";
    run(plan);
    const std::string after_first = read_text(chat / store::kTranscriptFile);
    // The files checked further down are read after this second run, so lines trimmed twice would
    // show there.
    run(plan);
    EXPECT_EQ(read_text(chat / store::kTranscriptFile), after_first) << "a second run adds nothing";

    // This has to stop the test on failure, since the substr below throws if the file is shorter
    // than the kept part.
    ASSERT_TRUE(after_first.starts_with(c.kept)) << after_first;
    std::vector<std::string> appended;
    for (const auto& entry : base::parse_json_lines(after_first.substr(c.kept.size()))) {
      appended.push_back(entry["kind"].get<std::string>() + ": " + entry["text"].get<std::string>());
      if (entry["kind"] == "revert") {
        EXPECT_EQ(entry["restore"], "refs/lumo-revert/chat1/1-a");
      }
    }
    EXPECT_EQ(appended, c.entries);
    // A row that trims nothing may leave no trimmed transcript, and that counts as an empty one.
    EXPECT_EQ(fs::exists(chat / kTrimmedTranscriptFile) ? read_text(chat / kTrimmedTranscriptFile) : "", c.trimmed);
    EXPECT_EQ(read_text(chat / kCheckpointsFile), c.checkpoints);
    EXPECT_FALSE(fs::exists(chat / "transcript.jsonl.tmp"));
  }
}

// The lines a revert cuts out go after what the trimmed transcript holds: after a line a full disk
// cut short they start a line of their own, so the first of them isn't glued onto it and lost.
TEST_F(ChatCutTest, CutLinesAfterATrimmedLineCutShortKeepTheirOwnLines) {
  write_text(chat / store::kTranscriptFile, kTranscript);
  write_text(chat / kCheckpointsFile, kCheckpoints);
  write_text(chat / kTrimmedTranscriptFile, "{\"kind\":\"user\",\"te");
  run({{"kind", "revert"},
       {"folder", folder},
       {"sid", "chat1"},
       {"keep", "refs/lumo-revert/chat1/3-a"},
       {"n", 3},
       {"since", 301}});
  const std::vector<Json> trimmed = base::parse_json_lines(read_text(chat / kTrimmedTranscriptFile));
  // The broken line doesn't parse and is skipped, which leaves the two lines of turn 3. Glued onto
  // it, the request "three" would be lost with it and only one entry would remain.
  ASSERT_EQ(trimmed.size(), 2u);
  EXPECT_EQ(trimmed[0]["text"], "three");
  EXPECT_EQ(trimmed[1]["text"], "r3");
}

TEST_F(ChatCutTest, TurnStartTimes) {
  auto entry = [](const char* kind, std::uint64_t ts) { return Json{{"kind", kind}, {"ts", ts}}; };
  // A request marked as said ends the walk back: in its row the start is 100, the typed request
  // after it, not 95.
  Json said = entry("user", 95);
  said["said"] = true;
  struct Case {
    const char* name;
    std::vector<Json> entries;
    std::uint64_t since;
    // The earliest time in the run of requests just before since, or since itself when there is no
    // such run. Entries at 100, 101 and 102 after an agent's at 90 give 100 for since 110.
    std::uint64_t start;
  } cases[] = {
      {"another kind just before", {entry("user", 100), entry("agent", 120), entry("tool", 150)}, 150, 150},
      {"a run of requests",
       {entry("agent", 90), entry("user", 100), entry("voice_turn", 101), entry("setup", 102)}, 110, 100},
      {"later entries passed over", {entry("agent", 90), entry("user", 100), entry("agent", 130)}, 110, 100},
      {"a spoken request stops the walk", {said, entry("user", 100)}, 110, 100},
      {"bookkeeping entries", {entry("usage", 1), entry("session", 2), entry("agent_pick", 3), entry("user", 4)}, 9, 4},
      {"no kind", {Json{{"ts", 5}}, entry("user", 6)}, 9, 6},
      {"nothing at all", {}, 9, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_start_time(c.entries, c.since), c.start) << c.name;
}

}  // namespace
}  // namespace lumo::snapshot
