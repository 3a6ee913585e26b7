#include "config/Capability.h"

#include <gtest/gtest.h>

namespace lumo::config {
namespace {

TEST(CapabilityTest, GrantsTheTableToTheElevenWindowsOfLocalPages) {
  struct Case {
    const char* operation;
    const char* label;
    bool allowed;
  } cases[] = {
      {"plugin:window|start_dragging", "main", true},
      {"plugin:event|listen", "main", true},
      {"plugin:window|hide", "board", true},
      {"plugin:window|show", "board", true},
      {"plugin:window|set_position", "board", true},
      {"plugin:window|set_size", "board", true},
      {"plugin:dialog|open", "hub", true},
      {"plugin:dialog|open", "bubble", true},
      {"plugin:dialog|message", "quit", true},
      {"plugin:app|version", "settings", true},
      {"plugin:event|emit", "sessions", true},
      // Not granted to any page.
      {"plugin:window|set_always_on_top", "main", false},
      {"plugin:window|create", "hub", false},
      {"plugin:window|set_decorations", "hub", false},
      {"plugin:notification|notify", "main", false},
      {"plugin:updater|check", "hub", false},
      {"plugin:global-shortcut|register", "hub", false},
      {"plugin:webview|create_webview_window", "hub", false},
      // Names are matched exactly.
      {"plugin:window|Show", "board", false},
      {"window|show", "board", false},
      {"plugin:window|show ", "board", false},
      // A window the capability does not name gets nothing.
      {"plugin:event|listen", "future", false},
      {"plugin:window|start_dragging", "Main", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(capability_allows(c.operation, c.label, /*local_page=*/true), c.allowed)
        << c.operation << " " << c.label;
}

TEST(CapabilityTest, NoRemotePageIsGrantedAnything) {
  for (std::string_view operation : capability_operations())
    EXPECT_FALSE(capability_allows(operation, "main", /*local_page=*/false)) << operation;
}

TEST(CapabilityTest, TheTableHoldsTheResolvedSets) {
  EXPECT_EQ(capability_operations().size(), 103u);
  EXPECT_EQ(capability_windows().size(), 11u);
  for (std::string_view label : capability_windows())
    for (std::string_view operation : capability_operations())
      EXPECT_TRUE(capability_allows(operation, label, true)) << operation << " " << label;
}

}  // namespace
}  // namespace lumo::config
