/*
 * Exercises workspace records, kept as one JSON file per id, through saving, listing, loading,
 * changing and removing them. Each test saves records built by the fixture, calls the store, then
 * reads the result back as a record or as the file's raw text.
 */
#include "store/WorkspaceStore.h"

#include "Matchers.h"
#include "StoreFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace lumo::store {
namespace {

using records::Workspace;
using testing::FailsWith;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

class WorkspaceStoreTest : public StoreTest {
 protected:
  // Equal arguments give equal records, as no clock is read here, so a test can compare a loaded
  // record with one built anew.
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

  // The file as it lies on disk, so a test can see a rewrite or a leftover key that a parsed
  // record would hide.
  std::string record_text(const std::string& id) {
    return read_text(*workspaces_dir(data, folder) / (id + ".json"));
  }
};

TEST_F(WorkspaceStoreTest, ListsReadableRecordsNewestFirst) {
  save_workspace(data, make_workspace("a", 5, "/nowhere/a"));
  save_workspace(data, make_workspace("b", 9, "/nowhere/b"));
  save_workspace(data, make_workspace("c", 5, "/nowhere/c"));
  const fs::path dir = *workspaces_dir(data, folder);
  // A record under another name doesn't count (it can't be loaded, archived nor deleted by its
  // id), nor does one without `updated`.
  fs::rename(dir / "c.json", dir / "renamed.txt");
  // A save in progress: the whole record in the writer's temporary beside its file; and a copy
  // kept by hand.
  fs::copy_file(dir / "b.json", dir / ".b.json.4242.1.tmp");
  fs::copy_file(dir / "b.json", dir / "b.json.bak");
  // File name and id agree here, so the name can't be what keeps this record out of the list.
  write_text(dir / "d.json",
             R"({"id":"d","folder":"x","name":"d","directory":"x","branch":"","base_branch":"",)"
             R"("state":"active","created":1})");

  std::vector<std::string> ids;
  for (const auto& w : list_workspaces(data, folder))
    ids.push_back(w.id);
  // By `updated`, b (9) comes before a (5) although a was saved first. A counted copy of b would
  // show up as a second "b".
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(load_workspace(data, folder, "d"), std::nullopt);
  EXPECT_EQ(load_workspace(data, folder, "a"), make_workspace("a", 5, "/nowhere/a"));
  // An id that could name another file reads nothing.
  EXPECT_EQ(load_workspace(data, folder, "../workspaces/a"), std::nullopt);

  remove_workspace_record(data, folder, "a");
  EXPECT_EQ(load_workspace(data, folder, "a"), std::nullopt);
  remove_workspace_record(data, folder, "b");
  // The copies of b still must not stand in for the removed record.
  EXPECT_TRUE(list_workspaces(data, folder).empty());
}

TEST_F(WorkspaceStoreTest, StoresGitStatusOnlyWhenItChanged) {
  save_workspace(data, make_workspace("w", 7, "/nowhere/w"));
  auto status = records::JsonValue::parse(R"({"ahead":1,"files":{"a":1,"b":2}})");
  EXPECT_TRUE(store_workspace_git_status(data, folder, "w", status));
  EXPECT_EQ(load_workspace(data, folder, "w")->git_status, status);
  const std::string saved = record_text("w");

  // The same values with their keys in another order, at both levels, count as unchanged, and the
  // file keeps its text.
  EXPECT_FALSE(store_workspace_git_status(data, folder, "w",
                                          records::JsonValue::parse(R"({"files":{"b":2,"a":1},"ahead":1})")));
  EXPECT_EQ(record_text("w"), saved);
  EXPECT_TRUE(store_workspace_git_status(data, folder, "w", records::JsonValue::parse(R"({"ahead":2})")));
  // A new status leaves `updated` alone, so it doesn't move the workspace up the newest-first
  // list.
  EXPECT_EQ(load_workspace(data, folder, "w")->updated, 7u);
  // False also means there is no such record, not only that nothing changed.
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
  // This text is also part of "pinned_at", so one search shows that neither key is left.
  EXPECT_EQ(record_text("w").find("pinned"), std::string::npos);
  EXPECT_THAT(set_workspace_pinned(data, folder, "gone", "top"), FailsWith("no such workspace"));
}

}  // namespace
}  // namespace lumo::store
