// Appending to the voice log: the running record of the spoken side across all chats, one
// JSON-lines file per UTC day ("<day>.jsonl") in the data folder's "voice" folder. Readers number
// the lines of a day file to key its entries (VoiceLogKeys.h).
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

inline constexpr std::string_view kVoiceLogFolder = "voice";

// The UTC day of a Unix millisecond time: "2025-01-31".
std::string voice_log_day(std::uint64_t unix_ms);

// Appends {ts, role, text (trimmed), target (when not blank), link (when given)} as one line and
// gives the entry for the windows, with its key "k" when the line was written. Nothing is written
// and none is given when the text is blank; a folder or file that can't be written (a full disk)
// still gives the entry, without "k": no line holds it. The appenders of this process take turns, so
// each key names the line its append wrote; a last line that a crash left unended is ended first.
std::optional<nlohmann::ordered_json> append_voice_log(const DataFolder& data, std::string_view role,
                                                       std::string_view text,
                                                       const std::optional<std::string>& target,
                                                       const std::optional<nlohmann::ordered_json>& link);

}  // namespace lumo::platform
