#include "snapshot/SnapshotCommit.h"

#include "Matchers.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;

TEST(SnapshotCommitTest, ReadsTheScopeFromTheMessage) {
  const struct {
    const char* text;
    bool exact;
    std::optional<std::string> scope;
  } cases[] = {
      {"tree x\n\nmsg\n\nLumo-Snapshot: exact\nLumo-Snapshot-Eol-Edits: []\n", true, std::nullopt},
      {"tree x\n\nmsg\n\nLumo-Snapshot: exact  \r\nLumo-Snapshot-Scope: \"src/\"\n", true, "src/"},
      {"tree x\n\nLumo-Snapshot-Scope: 12\nLumo-Snapshot-Scope: \"b/\"", false, std::nullopt},
      {"tree x\nLumo-Snapshot: exact\n", false, std::nullopt},  // no message at all
  };
  for (const auto& c : cases) {
    SnapshotScope scope = parse_snapshot_scope(c.text);
    EXPECT_EQ(scope.exact, c.exact) << c.text;
    EXPECT_EQ(scope.scope, c.scope) << c.text;
  }
}

TEST(SnapshotCommitTest, HeaderLinesGiveTheTreeAndTheFirstParent) {
  const std::string merge = "tree t1\nparent p1\nparent p2\nauthor A <a@b> 1 +0000\n\nparent x\n";
  const std::string root = "tree t2\nauthor A <a@b> 1 +0000\n\nparent x\ntree y\n";
  const struct {
    const std::string& text;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {merge, "tree", "t1"}, {merge, "parent", "p1"}, {merge, "pare", std::nullopt},
      {root, "tree", "t2"},  {root, "parent", std::nullopt},  // the message's lines are no headers
  };
  for (const auto& c : cases) EXPECT_EQ(commit_header(c.text, c.key), c.value) << c.text << c.key;
}

TEST(SnapshotCommitTest, DescribesWhatARestoreIntoAFolderCovers) {
  const std::string app = "t\n\nm\n\nLumo-Snapshot: exact\nLumo-Snapshot-Scope: \"src/app/\"\n";
  const std::string top = "t\n\nm\n\nLumo-Snapshot: exact\n";
  const std::string docs = "t\n\nm\n\nLumo-Snapshot: exact\nLumo-Snapshot-Scope: \"docs/\"\n";
  EXPECT_THAT(describe_snapshot("src/", app), HasValue(std::string("src/app/")));
  EXPECT_THAT(describe_snapshot("src/", top), HasValue(std::string("src/")));
  EXPECT_THAT(describe_snapshot("src/", docs), FailsWith("that snapshot is of docs/, not of this folder"));
}

TEST(SnapshotCommitTest, ListsAndRecordsReadBackWhatTheWritersWrote) {
  std::map<std::string, std::string> filtered = {{"a.bin", "lfs"}, {"b.bin", "lfs"}};
  EXPECT_EQ(parse_list_pairs(pairs_blob(filtered)), filtered);
  EXPECT_EQ(pairs_blob({{"p", "v"}}), std::string("v\0p\0", 4));
  // A repeated path keeps its last value; an odd last piece is dropped.
  EXPECT_EQ(parse_list_pairs(std::string("1\0p\0" "2\0p\0" "x", 9)), (std::map<std::string, std::string>{{"p", "2"}}));

  IndexRecord record{"100644", "abc", "2", "dir/a file"};
  EXPECT_EQ(records_blob({record}), std::string("100644 abc 2\tdir/a file\0", 24));
  EXPECT_EQ(parse_index_record("100644 abc 2\tdir/a file"), record);
  EXPECT_EQ(parse_index_record("100644 abc\tpath"), std::nullopt);
  EXPECT_EQ(parse_index_record("100644 abc 0 path"), std::nullopt);
  EXPECT_EQ(paths_blob({"a", "b"}), std::string("a\0b\0", 4));
}

TEST(SnapshotCommitTest, LongEolListsMoveOutOfTheTrailer) {
  EXPECT_EQ(eol_edits_value({}), "[]");
  EXPECT_EQ(eol_edits_value({"a\"b", "c"}), R"(["a\"b","c"])");
  // ["xxx...x"]: the brackets and quotes take 4 bytes.
  EXPECT_EQ(eol_edits_value({std::string(4092, 'x')})->size(), 4096u);
  EXPECT_EQ(eol_edits_value({std::string(4093, 'x')}), std::nullopt);
}

TEST(SnapshotCommitTest, NamesFilesThatCantBePutBackExactly) {
  EXPECT_EQ(describe_inexact_files({}), std::nullopt);
  EXPECT_EQ(describe_inexact_files({"a"}), "a can't be put back exactly, so Lumo left it as it is");
  EXPECT_EQ(describe_inexact_files({"a", "b", "c", "d", "e"}),
            "a, b, c, d, e can't be put back exactly, so Lumo left them as they are");
  EXPECT_EQ(describe_inexact_files({"a", "b", "c", "d", "e", "f"}),
            "a, b, c, d, e and 1 more can't be put back exactly, so Lumo left them as they are");
  EXPECT_EQ(describe_inexact_files({"a", "b", "c", "d", "e", "f", "g"}),
            "a, b, c, d, e and 2 more can't be put back exactly, so Lumo left them as they are");
}

}  // namespace
}  // namespace lumo::snapshot
