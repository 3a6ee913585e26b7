/*
 * Turns the stored talk key text into a key choice and back, and decides which pressed keys may be
 * one. A "keys:" text and freshly pressed keys go through the same check_talk_key(), so a list
 * edited by hand can't bring in a pair the check would refuse. Stored text that fails reads as
 * Right Ctrl, while pressed keys that fail come back as a sentence for the user. Saving checks,
 * writes, then reads the settings again. No state is kept between calls.
 */
#include "voice/talkkey/TalkKeySetting.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/SystemKind.h"
#include "voice/talkkey/TalkKey.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace lumo::voice::talkkey {

namespace {


// Shared by the single-key and the pair check, so a change here affects both. The ranges take in
// digits (48 to 57), letters (65 to 90) and the number pad (96 to 111).
bool is_typing_key(std::uint32_t c) {
  return c == 8 || c == 9 || c == 13 || c == 32 || (c >= 48 && c <= 57) || (c >= 65 && c <= 90) ||
         (c >= 96 && c <= 111) || (c >= 186 && c <= 192) || (c >= 219 && c <= 223) || c == 226;
}

bool is_f13_to_f24(std::uint32_t c) { return c >= 124 && c <= 135; }

// Either side of Shift, Ctrl, Alt and the Windows key as its generic code.
std::uint32_t fold_key(std::uint32_t c) {
  // Folding loses the side: 162 and 163 both become 17, so a stored pair with Ctrl is matched by
  // either Ctrl key.
  switch (c) {
    case 160:
    case 161: return 16;
    case 162:
    case 163: return 17;
    case 164:
    case 165: return 18;
    case 92: return 91;
    default: return c;
  }
}

// Takes folded codes: an unfolded 163 is no modifier here. The Windows key is left out, since a
// pair needs one of these three beside it.
bool is_modifier(std::uint32_t folded) { return folded == 16 || folded == 17 || folded == 18; }

// The logo key (91 and 92) by the system's name for it: "Super" here, "Win" on Windows.
std::string logo_key() { return std::string(platform::logo_key_name()); }

// Picks the sentence for a single key that check_talk_key() has already turned down, so there is
// no accepting branch. Single keys are not folded, which is why Shift is listed with both its
// sides. The last line catches the rest, such as the generic Ctrl code 17.
std::string refuse_single_key(std::uint32_t c) {
  if (is_typing_key(c)) return "That key types on its own. Pick one that doesn't, like Right Ctrl or F13.";
  if (c == 16 || c == 160 || c == 161)
    return "Shift on its own turns on Sticky Keys when pressed five times, and some apps act on it. Pick another key.";
  if (c == 18 || c == 164) return "Left Alt on its own opens an app's menu bar. Pick another key, like Right Alt or Right Ctrl.";
  if (c == 20 || c == 144 || c == 145)
    return "That key switches something on and off (Caps Lock, Num Lock, Scroll Lock). Pick another key.";
  if (c == 27) return "Esc closes things on its own. Pick another key.";
  if ((c >= 33 && c <= 40) || c == 45 || c == 46)
    return "That key moves the cursor or edits text on its own. Pick another key, like Right Ctrl or F13.";
  if (c == 44) return "Print Screen takes a screenshot on its own. Pick another key.";
  if (c == 91) return fmt::format("{} Use it with Ctrl, as Ctrl+{}.", platform::logo_key_alone(), logo_key());
  if (c == 93) return "The Menu key opens the right-click menu on its own. Pick another key.";
  if (c >= 112 && c <= 123)
    return "F1 to F12 do something in most apps (F1 opens help, F5 reloads). Pick F13 to F24, or Right Ctrl.";
  if (c >= 166 && c <= 183) return "Media, volume and browser keys act on their own. Pick another key.";
  return "Lumo can't use that key. Pick Right Ctrl, Left Ctrl, Right Alt, F13 to F24 or Pause.";
}

// Expects codes folded by fold_key(); none means the pair is accepted. The same-key test therefore
// also catches Left Ctrl with Right Ctrl, as 162 and 163 both arrive as 17.
std::optional<std::string> refuse_pair(std::uint32_t a, std::uint32_t b) {
  const auto either = [&](auto&& test) { return test(a) || test(b); };
  const auto pair_of = [&](std::uint32_t x, std::uint32_t y) { return (a == x && b == y) || (a == y && b == x); };
  if (a == b) return std::string("Those are the same key.");
  const std::string logo = logo_key();
  if (either(is_typing_key))
    return fmt::format(
        "A combination with a letter, digit, Space, Enter or Tab is a shortcut or types. Use Ctrl+{}, or Ctrl, "
        "Shift or Alt with F13 to F24.",
        logo);
  // The one accepting rule, tried both ways round because the keys may come in either order. 17
  // with 124 (Ctrl+F13) passes; 91 with 124 doesn't, since 91 is no modifier. The branches after
  // it just choose the wording of the refusal.
  const auto accepted_with = [&](std::uint32_t m, std::uint32_t other) {
    return is_modifier(m) && (other == 91 || is_f13_to_f24(other));
  };
  if (accepted_with(a, b) || accepted_with(b, a)) return std::nullopt;
  if (pair_of(17, 18))
    return std::string("Ctrl+Alt is AltGr on many keyboards and part of Ctrl+Alt+Del. Pick another combination.");
  if (pair_of(16, 18) || pair_of(16, 17))
    return fmt::format("Alt+Shift and Ctrl+Shift switch the keyboard layout. Pick another combination, like Ctrl+{}.",
                       logo);
  if (a == 91 || b == 91)
    return fmt::format("{0} uses {1} with that key itself. Pick Ctrl+{1}, Shift+{1} or Alt+{1}.",
                       platform::logo_key_keeper(), logo);
  if (pair_of(18, 115)) return std::string("Alt+F4 closes the window. Pick another combination.");
  return fmt::format(
      "That combination is a shortcut or acts on its own. Use Ctrl+{0}, Shift+{0}, Alt+{0}, or Ctrl, Shift or Alt "
      "with F13 to F24.",
      logo);
}

// "keys:" followed by decimal codes joined by "+", each piece trimmed; none when a piece is not one.
std::optional<std::vector<std::uint32_t>> parse_key_list(std::string_view rest) {
  std::vector<std::uint32_t> codes;
  for (std::string_view piece : base::split(rest, '+')) {
    // One bad piece drops the whole list, so half a pair is not taken for a single key. The range
    // test comes before the cast, which would wrap: 4294967459 would read as 163, Right Ctrl.
    const std::optional<std::uint64_t> code = base::parse_decimal_digits(base::trim(piece));
    if (!code || *code > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    codes.push_back(static_cast<std::uint32_t>(*code));
  }
  return codes;
}

// Each way out gives a usable key, without an error when the text is unknown or broken. The short
// names must match those talk_key_setting_text() writes.
TalkKeyChoice read_choice(const std::optional<std::string>& setting) {
  if (!setting) return default_talk_key();
  const std::string& text = *setting;
  if (text == "rctrl") return default_talk_key();
  if (text == "ralt") return {{165}, 0};
  if (text == "ctrl_win") return {{17, 91}, 0};
  if (text == "x1") return {{}, 1};
  if (text == "x2") return {{}, 2};
  constexpr std::string_view prefix = "keys:";
  if (!std::string_view(text).starts_with(prefix)) return default_talk_key();
  std::optional<std::vector<std::uint32_t>> codes = parse_key_list(std::string_view(text).substr(prefix.size()));
  if (!codes) return default_talk_key();
  // "keys:163+124" comes out of the check as {17, 124}; "keys:65" is refused and reads as the
  // default.
  auto checked = check_talk_key(std::move(*codes));
  if (TalkKeyChoice* accepted = std::get_if<TalkKeyChoice>(&checked)) return std::move(*accepted);
  return default_talk_key();
}

std::string key_name(std::uint32_t code) {
  switch (code) {
    case 16: return "Shift";
    case 17: return "Ctrl";
    case 18: return "Alt";
    case 19: return "Pause";
    case 33: return "Page Up";
    case 34: return "Page Down";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "Left";
    case 38: return "Up";
    case 39: return "Right";
    case 40: return "Down";
    case 44: return "Print Screen";
    case 45: return "Insert";
    case 46: return "Delete";
    case 91:
    case 92: return logo_key();
    case 93: return "Menu";
    case 160: return "Left Shift";
    case 161: return "Right Shift";
    case 162: return "Left Ctrl";
    case 163: return "Right Ctrl";
    case 164: return "Left Alt";
    case 165: return "Right Alt";
    case 173: return "Mute";
    case 174: return "Volume Down";
    case 175: return "Volume Up";
    case 176: return "Next Track";
    case 177: return "Previous Track";
    case 179: return "Play/Pause";
    default: break;
  }
  // 112 gives F1 and 124 gives F13. A code without a name still gets a label: 7 shows as "Key
  // 0x07".
  if (code >= 112 && code <= 135) return fmt::format("F{}", code - 111);
  return fmt::format("Key 0x{:02X}", code);
}

}  // namespace

TalkKeyChoice default_talk_key() { return {{kRightCtrl}, 0}; }

TalkKeySetting read_talk_key(const platform::Settings& settings) {
  // The wait is passed on unchanged, also when the key text falls back to the default.
  return {read_choice(settings.talk_key), settings.talk_key_wait_ms};
}

TalkKeySetting read_talk_key(const platform::DataFolder& data) { return read_talk_key(platform::read_settings(data)); }

std::variant<TalkKeyChoice, std::string> check_talk_key(std::vector<std::uint32_t> codes) {
  // Done first so that both logo keys count as one: {92, 17} is accepted as {91, 17}, and {91, 92}
  // is refused as the same key twice.
  std::replace(codes.begin(), codes.end(), 92u, 91u);
  if (codes.empty()) return std::string("Press a key.");
  if (codes.size() > 2) return std::string("Two keys at most.");
  if (codes.size() == 1) {
    const std::uint32_t c = codes.front();
    // A single key keeps its side, unlike a key in a pair: 162 stays Left Ctrl and 163 Right Ctrl.
    if (c == 162 || c == kRightCtrl || c == 165 || c == 19 || is_f13_to_f24(c)) return TalkKeyChoice{{c}, 0};
    return refuse_single_key(c);
  }
  const std::uint32_t a = fold_key(codes[0]);
  const std::uint32_t b = fold_key(codes[1]);
  if (std::optional<std::string> refusal = refuse_pair(a, b)) return std::move(*refusal);
  // The order of the pair is kept, so {91, 17} is stored as "keys:91+17" and not as "ctrl_win".
  return TalkKeyChoice{{a, b}, 0};
}

// The counterpart of read_choice(): a text written here has to read back as the same choice.
std::string talk_key_setting_text(const TalkKeyChoice& choice) {
  if (choice.is_mouse()) return fmt::format("x{}", choice.mouse);
  const std::vector<std::uint32_t>& c = choice.codes;
  if (c == std::vector<std::uint32_t>{kRightCtrl}) return "rctrl";
  if (c == std::vector<std::uint32_t>{17, 91}) return "ctrl_win";
  if (c == std::vector<std::uint32_t>{165}) return "ralt";
  return fmt::format("keys:{}", fmt::join(c, "+"));
}

std::string talk_key_label(const TalkKeyChoice& choice) {
  if (choice.is_mouse()) return fmt::format("Mouse button X{}", choice.mouse);
  std::string label;
  for (std::uint32_t code : choice.codes) {
    if (!label.empty()) label += '+';
    label += key_name(code);
  }
  return label;
}

TalkKeyStatus talk_key_status(const platform::DataFolder& data) {
  // The text is built again from the parsed choice, so an unusable stored text shows as "rctrl",
  // the key it reads as.
  const TalkKeySetting setting = read_talk_key(data);
  return {talk_key_setting_text(setting.choice), talk_key_label(setting.choice), setting.wait_ms};
}

std::variant<TalkKeyStatus, std::string> save_talk_key(const platform::DataFolder& data,
                                                       std::vector<std::uint32_t> codes) {
  auto checked = check_talk_key(std::move(codes));
  // A refusal returns before the write, so the earlier talk key stays stored.
  if (std::string* refusal = std::get_if<std::string>(&checked)) return std::move(*refusal);
  // A failed write is the settings file's to report; the status read afresh shows what holds.
  (void)data.write_config_value("talk_key", talk_key_setting_text(std::get<TalkKeyChoice>(checked)));
  return talk_key_status(data);
}

}  // namespace lumo::voice::talkkey

namespace lumo::voice {

std::string talk_key_json(const TalkKeyStatus& status) {
  // ordered_json writes the fields in the order they are set; the plain json type would sort them
  // by name.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["key"] = status.key;
  json["label"] = status.label;
  json["wait_ms"] = status.wait_ms;
  return json.dump();
}

}  // namespace lumo::voice
