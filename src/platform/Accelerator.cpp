/*
 * Turns shortcut text into modifier bits plus one key's position name, and turns that pair back
 * into text for display. Parsing cuts the text at "+", lowercases each part and asks the modifier
 * table before the key table, so a name in both would count as a modifier. The label is built from
 * the stored bits and position name alone, so the user's own spelling and order are lost:
 * "shift+ctrl+esc" is shown as "Ctrl+Shift+Escape".
 */
#include "platform/Accelerator.h"

#include "base/Text.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

namespace lumo::platform {

namespace {

std::optional<std::uint8_t> modifier_named(std::string_view lower) {
  // The size must match the number of entries: a larger one would add empty names with no bit.
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 14> kModifiers{{
      {"ctrl", kModControl},
      {"control", kModControl},
      {"cmdorctrl", kModControl},
      {"cmdorcontrol", kModControl},
      {"commandorctrl", kModControl},
      {"commandorcontrol", kModControl},
      {"alt", kModAlt},
      {"option", kModAlt},
      {"altgr", kModAlt},
      {"shift", kModShift},
      {"super", kModSuper},
      {"meta", kModSuper},
      {"cmd", kModSuper},
      {"command", kModSuper},
  }};
  for (const auto& [name, bit] : kModifiers)
    if (name == lower) return bit;
  return std::nullopt;
}

// Expects lowercase text. "plus" is spelled out because "+" is the separator; it gives the "Equal"
// key and adds no Shift.
std::optional<std::string> key_named(std::string_view lower) {
  if (lower.size() == 1) {
    const char c = lower[0];
    if (c >= 'a' && c <= 'z') return fmt::format("Key{}", static_cast<char>(c - 'a' + 'A'));
    if (c >= '0' && c <= '9') return fmt::format("Digit{}", c);
  }
  // No name in the table below starts with "f", so giving up early in this branch hides no other
  // key.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int number = 0;
    for (char c : lower.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // At most two digits get here, so `number` can't overflow. "f12" gives "F12"; "f25" fails the
    // range and "f05" the leading zero.
    if (number >= 1 && number <= 24 && lower[1] != '0') return fmt::format("F{}", number);
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kKeys{{
      {"[", "BracketLeft"},   {"]", "BracketRight"}, {"-", "Minus"},         {"=", "Equal"},
      {";", "Semicolon"},     {"'", "Quote"},        {",", "Comma"},         {".", "Period"},
      {"/", "Slash"},         {"\\", "Backslash"},   {"`", "Backquote"},     {"plus", "Equal"},
      {"space", "Space"},     {"enter", "Enter"},    {"return", "Enter"},    {"tab", "Tab"},
      {"backspace", "Backspace"}, {"escape", "Escape"}, {"esc", "Escape"},   {"delete", "Delete"},
      {"del", "Delete"},      {"insert", "Insert"},  {"home", "Home"},       {"end", "End"},
      {"pageup", "PageUp"},   {"pagedown", "PageDown"}, {"up", "ArrowUp"},   {"arrowup", "ArrowUp"},
      {"down", "ArrowDown"},  {"arrowdown", "ArrowDown"}, {"left", "ArrowLeft"}, {"arrowleft", "ArrowLeft"},
      {"right", "ArrowRight"}, {"arrowright", "ArrowRight"}, {"printscreen", "PrintScreen"},
      {"capslock", "CapsLock"}, {"numlock", "NumLock"}, {"scrolllock", "ScrollLock"}, {"pause", "Pause"},
      {"minus", "Minus"},
  }};
  for (const auto& [name, key] : kKeys)
    if (name == lower) return std::string(key);
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (base::trim(text).empty()) return Error("the shortcut is empty");
  Accelerator accelerator;
  std::optional<std::string> key_token;
  std::size_t start = 0;
  // `<=` lets a trailing "+" be noticed: after "Ctrl" in "Ctrl+", `start` is 5, the text's size,
  // and the part read there is empty. After a last part without "+", `start` is past the size and
  // the loop ends.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view token = base::trim(text.substr(start, plus - start));
    start = plus + 1;
    if (token.empty()) return Error(fmt::format("\"{}\" has an empty part", text));
    const std::string lower = base::to_lower(token);
    // Modifiers may repeat or follow the key, so "T+Ctrl+Ctrl" equals "Ctrl+T".
    if (auto bit = modifier_named(lower)) {
      accelerator.modifiers |= *bit;
      continue;
    }
    auto key = key_named(lower);
    if (!key) return Error(fmt::format("\"{}\" is not a key or a modifier", token));
    // Naming the same key twice is refused too. `key_token` keeps the first key as typed for this
    // message.
    if (key_token) return Error(fmt::format("the shortcut has two keys (\"{}\" and \"{}\")", *key_token, token));
    key_token = std::string(token);
    accelerator.key = std::move(*key);
  }
  if (!key_token) return Error("the shortcut has no key");
  return accelerator;
}

std::string accelerator_label(const Accelerator& accelerator) {
  std::string label;
  if (accelerator.modifiers & kModControl) label += "Ctrl+";
  if (accelerator.modifiers & kModAlt) label += "Alt+";
  if (accelerator.modifiers & kModShift) label += "Shift+";
  if (accelerator.modifiers & kModSuper) label += "Super+";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kSymbols{{
      {"BracketLeft", "["}, {"BracketRight", "]"}, {"Minus", "-"},     {"Equal", "="},
      {"Semicolon", ";"},   {"Quote", "'"},        {"Comma", ","},     {"Period", "."},
      {"Slash", "/"},       {"Backslash", "\\"},   {"Backquote", "`"},
  }};
  std::string_view key = accelerator.key;
  // The lengths limit the cut to "KeyA" and "Digit5" forms, leaving "A" and "5"; longer names stay
  // whole.
  if (key.size() == 4 && key.starts_with("Key")) key.remove_prefix(3);
  if (key.size() == 6 && key.starts_with("Digit")) key.remove_prefix(5);
  // The loop runs on after a match, which is harmless as long as no symbol is also a name in the
  // table.
  for (const auto& [name, symbol] : kSymbols)
    if (name == key) key = symbol;
  return label + std::string(key);
}

}  // namespace lumo::platform
