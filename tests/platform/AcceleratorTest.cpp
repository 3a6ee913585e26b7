/*
 * Checks how parse_accelerator turns a shortcut's text into modifier bits and the name of a key,
 * or into a message that says what is wrong. Both tests walk a table of texts, so a new spelling
 * or error is one more row. Letter case and spaces around a part don't matter.
 */
#include "platform/Accelerator.h"

#include "Matchers.h"

#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;

TEST(AcceleratorTest, ShortcutTextsGiveTheirModifiersAndKey) {
  struct Case {
    const char* text;
    Accelerator expected;
  };
  // CmdOrCtrl sets the Control bit, a repeated modifier counts once, and a key alone is allowed,
  // with modifiers 0. F24 is the highest function key taken.
  const Case cases[] = {
      {"Ctrl+Shift+K", {kModControl | kModShift, "KeyK"}},
      {"CmdOrCtrl+Alt+Shift+9", {kModControl | kModAlt | kModShift, "Digit9"}},
      {"CmdOrCtrl+Alt+Shift+]", {kModControl | kModAlt | kModShift, "BracketRight"}},
      {"CommandOrControl+Alt+Shift+[", {kModControl | kModAlt | kModShift, "BracketLeft"}},
      {"cmdorctrl+alt+shift+t", {kModControl | kModAlt | kModShift, "KeyT"}},
      {" Super + F12 ", {kModSuper, "F12"}},
      {"Alt+Space", {kModAlt, "Space"}},
      {"Control+Control+Up", {kModControl, "ArrowUp"}},
      {"F24", {0, "F24"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(parse_accelerator(c.text), HasValue(c.expected));
  }
}

TEST(AcceleratorTest, TextsThatNameNoShortcutSayWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  // "Ctrl+" is reported for its empty part, not for the missing key.
  const Case cases[] = {
      {"", "the shortcut is empty"},
      {"   ", "the shortcut is empty"},
      {"Ctrl+Shift", "the shortcut has no key"},
      {"Ctrl+A+B", "the shortcut has two keys (\"A\" and \"B\")"},
      {"Ctrl+Hyper+K", "\"Hyper\" is not a key or a modifier"},
      {"Ctrl+F25", "\"F25\" is not a key or a modifier"},
      {"Ctrl+F0", "\"F0\" is not a key or a modifier"},
      {"Ctrl++K", "\"Ctrl++K\" has an empty part"},
      {"Ctrl+", "\"Ctrl+\" has an empty part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(parse_accelerator(c.text), FailsWith(c.error));
  }
}

}  // namespace
}  // namespace lumo::platform
