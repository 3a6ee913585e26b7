// What a talk key is and how the settings keep it: the keys and pairs that may be one (and the
// sentence shown for those that may not), the stored text of the "talk_key" setting, the wait of
// "talk_key_wait_ms", and the names the settings show for keys.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumo::voice {
struct TalkKeyStatus;
}

namespace lumo::voice::talkkey {

// One key or two keys pressed together (key codes), or a mouse side button (1 first, 2 second).
struct TalkKeyChoice {
  std::vector<std::uint32_t> codes;
  int mouse = 0;  // 0: a key list

  bool is_mouse() const { return mouse != 0; }
  bool operator==(const TalkKeyChoice&) const = default;
};

inline constexpr std::uint32_t kRightCtrl = 163;
inline constexpr std::uint64_t kDefaultWaitMs = 500;

TalkKeyChoice default_talk_key();

struct TalkKeySetting {
  TalkKeyChoice choice;
  std::uint64_t wait_ms = kDefaultWaitMs;
};

// The talk key and its wait from settings already read ("talk_key", "talk_key_wait_ms"); a key
// text that is not usable reads as Right Ctrl.
TalkKeySetting read_talk_key(const platform::Settings& settings);
TalkKeySetting read_talk_key(const platform::DataFolder& data);

// The pressed keys as a talk key (pairs folded to their generic Shift, Ctrl, Alt and Windows
// codes), or the sentence that says why they can't be one.
std::variant<TalkKeyChoice, std::string> check_talk_key(std::vector<std::uint32_t> codes);

// The stored form: "rctrl", "ctrl_win", "ralt", "x1", "x2", else "keys:" and the codes joined by "+".
std::string talk_key_setting_text(const TalkKeyChoice& choice);
// "Right Ctrl", "Ctrl+Super" (the system's name for its logo key), "Mouse button X1" ...
std::string talk_key_label(const TalkKeyChoice& choice);

// The settings' talk key as the windows see it, read afresh.
TalkKeyStatus talk_key_status(const platform::DataFolder& data);
// Checks the pressed keys and stores them as "talk_key"; the refusal sentence when they can't be one.
std::variant<TalkKeyStatus, std::string> save_talk_key(const platform::DataFolder& data,
                                                       std::vector<std::uint32_t> codes);

}  // namespace lumo::voice::talkkey
