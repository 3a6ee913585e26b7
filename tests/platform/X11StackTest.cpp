// The mirror of the root's children follows the server's notices: windows created on top,
// restacked above a sibling or to the bottom, mapped, moved and destroyed; what a notice cannot
// say (a sibling never seen) makes it list the children again.
// GoogleTest before Xlib, whose None and Bool macros would rename GoogleTest's own declarations.
#include <gtest/gtest.h>

#include "platform/detail/X11Stack.h"

namespace lumo::platform::detail {
namespace {

constexpr Window kRoot = 1;

XEvent created(Window w, int x, int y, int width, int height) {
  XEvent e{};
  e.xcreatewindow = {CreateNotify, 0, False, nullptr, kRoot, w, x, y, width, height, 1, False};
  return e;
}

XEvent configured(Window w, Window above, int x = 0, int y = 0) {
  XEvent e{};
  e.xconfigure = {ConfigureNotify, 0, False, nullptr, kRoot, w, x, y, 10, 10, 0, above, False};
  return e;
}

XEvent mapped(Window w, bool map, bool synthetic = false) {
  XEvent e{};
  if (map) {
    e.xmap = {MapNotify, 0, synthetic, nullptr, kRoot, w, False};
  } else {
    e.xunmap = {UnmapNotify, 0, synthetic, nullptr, kRoot, w, False};
  }
  return e;
}

XEvent destroyed(Window w) {
  XEvent e{};
  e.xdestroywindow = {DestroyNotify, 0, False, nullptr, kRoot, w};
  return e;
}

std::vector<Window> order(const X11Stack& stack) {
  std::vector<Window> out;
  for (const TopLevel& w : stack.bottom_to_top()) out.push_back(w.id);
  return out;
}

TEST(X11Stack, FollowsTheRootsNotices) {
  X11Stack stack;
  stack.reset({{10, {}, true, false, false, true}, {11, {}, true, false, false, true}});
  ASSERT_TRUE(stack.apply(created(12, 5, 6, 100, 50), kRoot));
  EXPECT_EQ(order(stack), (std::vector<Window>{10, 11, 12}));
  // Border included in the outer rectangle; unmapped and of unknown class until read.
  EXPECT_EQ(stack.find(12)->rect, (records::R{5, 6, 102, 52}));
  EXPECT_FALSE(stack.find(12)->mapped);
  EXPECT_FALSE(stack.find(12)->known);

  struct Row {
    XEvent event;
    std::vector<Window> order;
  } rows[] = {
      {configured(12, 10, 40, 50), {10, 12, 11}},  // just above 10
      {configured(11, None), {11, 10, 12}},        // to the bottom
      {configured(11, 12), {10, 12, 11}},          // to the top
      {destroyed(10), {12, 11}},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(stack.apply(row.event, kRoot));
    EXPECT_EQ(order(stack), row.order);
  }
  EXPECT_EQ(stack.find(12)->rect, (records::R{40, 50, 10, 10}));

  EXPECT_TRUE(stack.apply(mapped(12, true), kRoot));
  EXPECT_TRUE(stack.find(12)->mapped);
  // A client's synthetic unmap (its withdrawal notice) is not the server's.
  EXPECT_FALSE(stack.apply(mapped(12, false, true), kRoot));
  EXPECT_TRUE(stack.find(12)->mapped);
  EXPECT_TRUE(stack.apply(mapped(12, false), kRoot));
  EXPECT_FALSE(stack.find(12)->mapped);
  EXPECT_TRUE(stack.valid());

  // Notices about grandchildren are not the mirror's.
  XEvent deeper = configured(99, None);
  deeper.xconfigure.event = 42;
  EXPECT_FALSE(stack.apply(deeper, kRoot));

  // Above a sibling the mirror never saw: it is out of step and must list again.
  EXPECT_TRUE(stack.apply(configured(12, 77), kRoot));
  EXPECT_FALSE(stack.valid());
}

}  // namespace
}  // namespace lumo::platform::detail
