#include "voice/VoicePaceFile.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"
#include "records/VoicePace.h"

#include <nlohmann/json.hpp>

namespace lumo::voice {

void add_talk_pace(const platform::DataFolder& data, double used, double talk_s) {
  if (used <= 0 && talk_s <= 0) return;
  // The settings file's path makes the data folder when it is missing.
  const auto config = data.config_file_path();
  if (!config) return;
  const std::uint64_t now = data.clock().now_unix_ms();
  const auto change = [&](nlohmann::ordered_json& value) -> Result<void> {
    records::VoicePace pace = TRY(records::parse_voice_pace_json(base::compact_json(value)));
    records::prune_voice_pace(pace, now);
    records::add_talk_pace(pace, now, used, talk_s);
    value = TRY(base::parse_json(records::write_voice_pace_json(pace)));
    return {};
  };
  // The tally is a convenience figure: a record that can't be written loses this turn only.
  (void)platform::update_json_file(config->parent_path() / kVoicePaceFile, platform::JsonShape::Object,
                                   change, data.clock(), data.log());
}

}  // namespace lumo::voice
