/*
 * Checks which entries of a comma-separated process list are kept, and that these argument lists
 * don't start the forwarding role.
 */
#include "platform/CtrlCForward.h"

#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

TEST(CtrlCForwardTest, ReadsTheProcessListSkippingWhatDoesNotRead) {
  struct Case {
    const char* text;
    // Blanks around an entry and a single plus are accepted, but a blank inside drops the entry.
    // 4294967295 is the largest 32-bit value, so 4294967296 is skipped rather than wrapped to 0.
    std::vector<std::uint32_t> pids;
  } cases[] = {
      {" 12, x ,+34,,-5", {12, 34}},
      {"", {}},
      {"7", {7}},
      {"\t8\t,9 ", {8, 9}},
      {"4294967295,4294967296", {4294967295u}},
      {"1 2,3x,++4,+", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_ctrl_c_pids(c.text), c.pids) << c.text;
}

TEST(CtrlCForwardTest, OnlyTheFirstArgumentSelectsTheRole) {
  std::vector<std::string> none = {"lumo"};
  std::vector<std::string> second = {"lumo", "--headless", "--lumo-ctrl-c"};
  std::vector<std::string> other = {"lumo", "--lumo-ctrl-c=1"};
  EXPECT_EQ(ctrl_c_forward_main(none), std::nullopt);
  EXPECT_EQ(ctrl_c_forward_main(second), std::nullopt);
  EXPECT_EQ(ctrl_c_forward_main(other), std::nullopt);
}

}  // namespace
}  // namespace lumo::platform
