// The progress panel from real chat records: which chats are in a project's rows, which went
// idle, in which order, and how many a project shows.
#include "chains/ProgressPanel.h"

#include "TwoProjectChats.h"
#include "platform/Settings.h"
#include "store/ChatTasks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::chains {
namespace {

using PanelJson = nlohmann::ordered_json;
// Chat times are in milliseconds, so this is one minute.
constexpr std::uint64_t kMinute = 60'000;

// A whole number of 0 or more is held between 1 and 8: 0 gives 1, 5 stays 5 and 20 gives 8. A
// missing value, a text, a fraction or a negative number is not clamped but gives the default of
// 3, so -2 gives 3 and not 1.
TEST(ProgressPerProject, HowManyChatsAProjectShows) {
  const std::pair<PanelJson, std::size_t> rows[] = {
      {PanelJson::object(), 3}, {{{"progress_per_project", 0}}, 1},    {{{"progress_per_project", 20}}, 8},
      {{{"progress_per_project", 5}}, 5}, {{{"progress_per_project", "5"}}, 3}, {{{"progress_per_project", 2.5}}, 3},
      {{{"progress_per_project", -2}}, 3},
  };
  for (const auto& [settings, expected] : rows)
    EXPECT_EQ(platform::settings_from(settings).progress_per_project, expected) << settings.dump();
}

class ProgressPanelFixture : public ::testing::Test, protected testing::TwoProjectChats {
 protected:
  ProgressPanelFixture() : TwoProjectChats(kNow) {}
  void SetUp() override { write_recent_projects("blog"); }
  // `ago` is taken from kNow unsigned, so it must not exceed kNow, which is 60'000 minutes. The
  // oldest chat in these tests is two days back, 2'880 minutes.
  void chat(const std::filesystem::path& folder, std::string id, std::uint64_t ago, std::string status = "idle",
            bool hidden = false) {
    save_chat(folder, std::move(id), kNow - ago, std::move(status), hidden);
  }
  // A "!" after the id marks a row that needs the user, so one comparison checks both the order
  // and the mark.
  static std::vector<std::string> sids(const std::vector<records::ProgressRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.sid + (row.needs ? "!" : ""));
    return ids;
  }

  static constexpr std::uint64_t kNow = 1000 * 60 * kMinute;
};

TEST_F(ProgressPanelFixture, RowsIdleAndTheirOrder) {
  // run-0 is 10 minutes old and run-4 is 14, so newest first is the order of their numbers. With
  // no setting for the limit, three fit and run-3 and run-4 move to the idle list.
  for (int i = 0; i < 5; ++i) chat(shop, "run-" + std::to_string(i), (10 + static_cast<std::uint64_t>(i)) * kMinute, "running");
  chat(shop, "fresh", 20 * kMinute);
  chat(shop, "quiet", 31 * kMinute);
  // An idle chat drops out by age: 60 minutes is still listed below, 181 is not.
  chat(shop, "gone", 181 * kMinute);
  chat(shop, "hidden", 1 * kMinute, "idle", true);
  // Hidden takes an idle chat off the panel even after one minute, but a running one stays in the
  // idle list, here at 300 minutes.
  chat(shop, "hidden-run", 300 * kMinute, "running", true);
  // Only idle chats: the project shows, after every project that has rows.
  chat(blog, "blog-quiet", 60 * kMinute);

  // The focus names a chat that was not saved; it adds no row and marks none.
  const auto panel = progress_panel_rows(data, std::string("old-focus"));
  ASSERT_EQ(panel.size(), 2u);
  EXPECT_EQ(panel[0].project, "shop");
  // Running first, newest first; three in rows; the other two lead the idle list.
  EXPECT_EQ(sids(panel[0].rows), (std::vector<std::string>{"run-0", "run-1", "run-2"}));
  EXPECT_EQ(sids(panel[0].idle), (std::vector<std::string>{"run-3", "run-4", "hidden-run", "fresh", "quiet"}));
  EXPECT_EQ(panel[1].project, "blog");
  EXPECT_TRUE(panel[1].rows.empty());
  EXPECT_EQ(sids(panel[1].idle), (std::vector<std::string>{"blog-quiet"}));
}

TEST_F(ProgressPanelFixture, TheFocusNeedsTheUserAndWhatEachRowIsAt) {
  chat(shop, "old", 2 * 24 * 60 * kMinute);
  chat(shop, "tasks", 5 * kMinute);
  store::save_chat_tasks(data, shop.string(), "tasks",
                         {PanelJson{{"title", "A"}, {"status", "done"}}, PanelJson{{"title", "B"}, {"status", "done"}},
                          PanelJson{{"title", "C"}}});
  // The focused chat gets a row and the mark although two days would be too old for any other idle
  // chat.
  const auto panel = progress_panel_rows(data, std::string("old"));
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_EQ(sids(panel[0].rows), (std::vector<std::string>{"old!", "tasks"}));
  const records::ProgressRow& row = panel[0].rows[1];
  // No task is ongoing, so the text is the last one done, B, and not C, which has no status and
  // counts only in the total.
  EXPECT_EQ(row.current, "B");
  EXPECT_EQ(row.done, 2u);
  EXPECT_EQ(row.total, 3u);
  EXPECT_EQ(row.workspace, "root");
  EXPECT_EQ(panel[0].rows[0].current, "New session");
  EXPECT_EQ(panel[0].rows[0].about, "");
}

}  // namespace
}  // namespace lumo::chains
