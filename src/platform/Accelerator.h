// Shortcut texts such as "CmdOrCtrl+Alt+Shift+T": modifiers and one key, joined with "+". Names
// are matched without regard to case; "CmdOrCtrl" is Control here (Command only on a Mac).
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::platform {

enum Modifier : std::uint8_t {
  kModControl = 1,
  kModAlt = 2,
  kModShift = 4,
  kModSuper = 8,
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  // The key by its position name: "KeyA".."KeyZ", "Digit0".."Digit9", "F1".."F24", "BracketLeft",
  // "Space", "ArrowUp", and so on.
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// The shortcut of `text`, or why it is none: "the shortcut is empty", "\"X\" is not a key or a
// modifier", "the shortcut has no key", "the shortcut has two keys (\"A\" and \"B\")".
Result<Accelerator> parse_accelerator(std::string_view text);

// The shortcut as the user reads it: "Ctrl+Alt+Shift+T", "Super+F5", "Ctrl+]".
std::string accelerator_label(const Accelerator& accelerator);

}  // namespace lumo::platform
