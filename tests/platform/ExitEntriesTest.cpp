#include "platform/ExitEntries.h"

#include "Matchers.h"
#include "platform/ProcessCommand.h"

#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using namespace std::chrono_literals;

class ExitEntriesTest : public ::testing::Test {
 protected:
  ~ExitEntriesTest() override {
    for (auto& child : children)
      (void)child.kill();
  }

  // A hold on a real process that still runs, or on one that has ended.
  ProcessHandle process(bool running) {
    auto child = command_spawn(ProcCommand("/bin/sleep").args({running ? "60" : "0"}));
    EXPECT_TRUE(child) << child.error().message();
    auto hold = child->handle().duplicate();
    EXPECT_TRUE(hold);
    if (!running) (void)child->wait();
    children.push_back(std::move(*child));
    return std::move(*hold);
  }

  ExitEntry entry(std::chrono::milliseconds age, std::initializer_list<bool> running) {
    ExitEntry made{now - age, {}};
    for (bool r : running)
      made.handles.push_back(process(r));
    return made;
  }

  base::MonoTime now = base::MonoTime{} + 10h;
  std::vector<ChildProcess> children;
};

TEST_F(ExitEntriesTest, KeepsYoungEntriesWithARunningProcess) {
  std::vector<ExitEntry> entries;
  entries.push_back(entry(0ms, {}));                  // no handles: dropped
  entries.push_back(entry(29'900ms, {true}));         // 29.9 s old and running: kept
  entries.push_back(entry(30'000ms, {true}));         // 30 s old: dropped although it runs
  entries.push_back(entry(1'000ms, {false, true}));   // the second still runs: kept with both
  entries.push_back(entry(1'000ms, {false, false}));  // all ended: dropped
  const auto second_added = entries[1].added;

  auto kept = keep_live_exit_entries(std::move(entries), now);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].added, second_added);
  EXPECT_EQ(kept[0].handles.size(), 1u);
  EXPECT_EQ(kept[1].handles.size(), 2u);
  EXPECT_TRUE(kept[1].handles[1].running());
}

}  // namespace
}  // namespace lumo::platform
