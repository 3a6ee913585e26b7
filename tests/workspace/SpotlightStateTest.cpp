/*
 * Checks how Spotlight's state is kept for a project: where its file lies, that JSON survives
 * being written and read, and how a view is drawn from it. The first test goes through the disk,
 * the second works on parsed text alone. A missing file or text that isn't JSON reads as no state,
 * while the view takes whatever JSON it gets and falls back to defaults.
 */
#include "workspace/SpotlightState.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::workspace {
namespace {

using nlohmann::ordered_json;
using testing::read_text;
using testing::write_text;

class SpotlightStateTest : public testing::WorkspaceTest {};

TEST_F(SpotlightStateTest, WrittenIndentedAndReadBackWhole) {
  auto path = spotlight_state_path(data, folder);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "spotlight.json");
  EXPECT_EQ(path->parent_path(), *data.project_data_dir(folder));
  // The path can be had before the file exists.
  EXPECT_FALSE(read_spotlight_state(data, folder));

  ordered_json state = {{"workspace_id", "w1"}, {"settled", false}, {"leave", ordered_json::array()}};
  ASSERT_THAT(write_spotlight_state(data, *path, state), testing::IsOk());
  // Members stay in insertion order, which a sorting JSON type would lose, and no line end follows
  // the last brace.
  EXPECT_EQ(read_text(*path), "{\n  \"workspace_id\": \"w1\",\n  \"settled\": false,\n  \"leave\": []\n}");
  EXPECT_EQ(read_spotlight_state(data, folder), state);

  // Any JSON is handed back as it is; text that isn't JSON is no state.
  write_text(*path, "[1, 2]");
  EXPECT_EQ(read_spotlight_state(data, folder), ordered_json::parse("[1, 2]"));
  write_text(*path, "{not json");
  EXPECT_FALSE(read_spotlight_state(data, folder));
  // A project folder that doesn't exist has no data folder.
  EXPECT_FALSE(spotlight_state_path(data, (dir / "gone").string()));
}

TEST_F(SpotlightStateTest, MembersOfAnotherTypeAreAbsent) {
  struct Case {
    const char* state;
    bool settled;
    std::set<std::string> leave;
    std::size_t prints;
    bool root;
  };
  // In the second row the text "true" is no boolean, and the single number in leave empties the
  // whole list. In the third, prints loses only its number and keeps b, so one print is left.
  const Case cases[] = {
      {R"({"settled": true, "leave": ["b", "a"], "prints": {"a": "p"}, "root": "r"})", true, {"a", "b"}, 1, true},
      {R"({"settled": "true", "leave": ["a", 1], "prints": [], "root": 5})", false, {}, 0, false},
      {R"({"settled": 1, "leave": "a", "prints": {"a": 1, "b": "q"}})", false, {}, 1, false},
      {R"([])", false, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    SpotlightView view = spotlight_view(ordered_json::parse(c.state));
    EXPECT_EQ(view.settled, c.settled);
    EXPECT_EQ(view.leave, c.leave);
    EXPECT_EQ(view.prints.size(), c.prints);
    EXPECT_EQ(view.root.has_value(), c.root);
    EXPECT_EQ(view.prev, "");
  }
  EXPECT_EQ(spotlight_operation("/p").dump(), R"({"kind":"spotlight","folder":"/p"})");
}

}  // namespace
}  // namespace lumo::workspace
