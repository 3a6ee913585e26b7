/*
 * Pins the exact JSON text of the progress board's replies and the order in which its groups are
 * shown. The reply tests build records by hand and compare whole strings, so member names, member
 * order and the treatment of absent values are all part of what is checked. The ordering tests
 * look first at board_group_key, which reduces a group to an urgency rank and its newest update,
 * and then at sort_progress_groups, whose result has to agree with that key. The tests share two
 * small builders and no mutable state.
 */
#include "records/ProgressBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using ::testing::ElementsAre;

// Holds one finished and one unfinished task, so both a number and a null reach the output as
// done_at. The expected strings repeat these values by hand, so a change here has to be made there
// too.
BoardRow board_row() {
  return {"s1",
          "/p",
          "root",
          "New session",
          "codex",
          "working",
          1,
          2,
          1700000000000,
          std::nullopt,
          {{"write tests", "done", 1699999999999}, {"fix bug", "in_progress", std::nullopt}}};
}

TEST(ProgressBoard, ProgressRowsReply) {
  // The updated value is the largest unsigned 64-bit number. A detour through a double or a signed
  // integer would alter it, so it has to come out digit for digit.
  ProgressRow row{"s1",
                  "feature-x",
                  "Fix login",
                  "claude",
                  "needs",
                  true,
                  "asks a question",
                  1,
                  3,
                  18446744073709551615ULL,
                  "fixing the login form",
                  {{"read code", "done"}}};
  std::vector<ProgressGroup> groups = {{"app", "/p/app", {row}, {}}, {"lib", "/p/lib", {}, {row}}};
  // Changes just the copy inside the second group, which shows that an empty task list is written
  // as [] and not left out.
  groups[1].idle[0].tasks.clear();
  EXPECT_EQ(
      write_progress_group_list_json(groups),
      R"([{"project":"app","folder":"/p/app","rows":[{"sid":"s1","workspace":"feature-x",)"
      R"("title":"Fix login","harness":"claude","status":"needs","needs":true,"current":"asks a question",)"
      R"("done":1,"total":3,"updated":18446744073709551615,"about":"fixing the login form",)"
      R"("tasks":[{"title":"read code","status":"done"}]}],"idle":[]},)"
      R"({"project":"lib","folder":"/p/lib","rows":[],"idle":[{"sid":"s1","workspace":"feature-x",)"
      R"("title":"Fix login","harness":"claude","status":"needs","needs":true,"current":"asks a question",)"
      R"("done":1,"total":3,"updated":18446744073709551615,"about":"fixing the login form","tasks":[]}]}])");
  EXPECT_EQ(write_progress_group_list_json({}), "[]");
}

TEST(ProgressBoard, BoardRecordsAsTextAndAsValues) {
  BoardRow row = board_row();
  const std::string row_text =
      R"({"sid":"s1","folder":"/p","workspace":"root","title":"New session","harness":"codex","state":"working",)"
      R"("done":1,"total":2,"last":1700000000000,"ended_at":null,"tasks":[{"title":"write tests",)"
      R"("status":"done","done_at":1699999999999},{"title":"fix bug","status":"in_progress","done_at":null}]})";
  const std::string board_text = R"([{"project":"app","folder":"/p","rows":[)" + row_text + "]}]";
  EXPECT_EQ(write_board_group_list_json({{"app", "/p", {row}}}), board_text);

  // The value form holds the same members in the same order as the text.
  EXPECT_EQ(tasks_float_value({{"app", "/p", {row}}}, {}).at("board").dump(), board_text);
  // With ended_at set, the null of the first half turns into the number 5. The recent form also
  // puts project in front of the row's own members instead of wrapping the row in a group.
  row.ended_at = 5;
  row.tasks.clear();
  EXPECT_EQ(tasks_float_value({}, {{"app", row}}).at("recent").at(0).dump(),
            R"({"project":"app","sid":"s1","folder":"/p","workspace":"root","title":"New session",)"
            R"("harness":"codex","state":"working","done":1,"total":2,"last":1700000000000,"ended_at":5,)"
            R"("tasks":[]})");
}

TEST(ProgressBoard, TasksFloatValue) {
  EXPECT_EQ(tasks_float_value({}, {}).dump(), R"({"board":[],"recent":[]})");
  BoardRow row = board_row();
  row.tasks.clear();
  auto value = tasks_float_value({{"app", "/p", {row}}}, {{"app", row}});
  EXPECT_EQ(value["board"].dump(), write_board_group_list_json({{"app", "/p", {row}}}));
  EXPECT_EQ(value["recent"][0].begin().key(), "project");
  // Eleven members of the row plus the project name in front of them make twelve.
  EXPECT_EQ(value["recent"][0].size(), 12u);
}

// Sets the three fields that the ordering tests vary and leaves the others at their defaults.
ProgressRow row(const char* status, bool needs, std::uint64_t updated) {
  ProgressRow r;
  r.status = status;
  r.needs = needs;
  r.updated = updated;
  return r;
}

TEST(ProgressBoard, GroupKey) {
  struct Case {
    const char* name;
    ProgressGroup group;
    // The rank comes first and a smaller one is more urgent; the second number is the newest
    // update in the group.
    BoardGroupKey key;
  };
  // The ranks are 0 for a row that needs something, 1 for running, 2 for error, 3 for other active
  // rows and 4 for no active rows. The time may come from a different row than the rank: an error
  // at 1 beside a stopped row at 9 gives {2, 9}. Idle rows add their time but not their status, so
  // a finished row at 1 with an idle running row at 50 gives {3, 50}.
  const Case cases[] = {
      {"needs wins over error", {"", "", {row("error", true, 3)}, {}}, {0, 3}},
      {"running", {"", "", {row("finished", false, 1), row("running", false, 2)}, {}}, {1, 2}},
      {"error", {"", "", {row("error", false, 1), row("stopped", false, 9)}, {}}, {2, 9}},
      {"other case is other", {"", "", {row("Running", false, 1)}, {}}, {3, 1}},
      {"idle rows only count for newest",
       {"", "", {row("finished", false, 1)}, {row("running", true, 50)}},
       {3, 50}},
      {"no active rows", {"", "", {}, {row("running", true, 7)}}, {4, 7}},
      {"nothing", {"", "", {}, {}}, {4, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(board_group_key(c.group), c.key) << c.name;
}

TEST(ProgressBoard, GroupsByUrgencyThenNewestStably) {
  // Time decides only within a rank: needs comes first although its update is just 1, and among
  // the groups without active rows 20 comes before 10, and 10 before 0.
  std::vector<ProgressGroup> groups = {
      {"empty", "", {}, {}},
      {"idle-old", "", {}, {row("finished", false, 10)}},
      {"other", "", {row("finished", false, 1)}, {}},
      {"running-old", "", {row("running", false, 100)}, {row("x", false, 800)}},
      {"idle-new", "", {}, {row("finished", false, 20)}},
      {"error", "", {row("error", false, 5)}, {}},
      {"running-new", "", {row("running", false, 900)}, {}},
      {"needs", "", {row("error", true, 1)}, {}},
      {"running-new-2", "", {row("running", false, 900)}, {}},
  };
  sort_progress_groups(groups);
  std::vector<std::string> order;
  for (const auto& g : groups)
    order.push_back(g.project);
  // running-old's newest is its idle row's 800; equal keys keep their order.
  EXPECT_THAT(order, ElementsAre("needs", "running-new", "running-new-2", "running-old", "error", "other",
                                 "idle-new", "idle-old", "empty"));
  // After sorting, positions 1 and 2 hold the two groups with the equal key {1, 900}. The
  // comparison must be false both ways for them, because the standard sort algorithms require a
  // strict weak ordering.
  EXPECT_FALSE(compare_board_groups(groups[1], groups[2]));
  EXPECT_FALSE(compare_board_groups(groups[2], groups[1]));
}

}  // namespace
}  // namespace lumo::records
