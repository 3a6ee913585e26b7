// The daily voice-use record on disk ("voice-pace.json" in the data folder): one voice turn's
// figures added to today's row.
#pragma once

#include <cstdint>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::voice {

inline constexpr const char* kVoicePaceFile = "voice-pace.json";

// Adds a turn's used credits and talk seconds (negative values count as 0) to today's row and
// saves the record; nothing happens when both are 0 or less, or when the record can't be written.
void add_talk_pace(const platform::DataFolder& data, double used, double talk_s);

}  // namespace lumo::voice
