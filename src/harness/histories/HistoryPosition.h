// How far Lumo has read a chat's agent history: `history.json` in the chat's folder, one compact
// JSON object replaced whole on every write. For a history file it holds the file's path, the
// byte offset behind the last complete line read, the file's identity and SHA-256 digests of the
// first and the last 4096 bytes before that offset, so an edit, a rewind or a replaced file is
// told from an append; for OpenCode's database, the newest message time already taken ("after").
#pragma once

#include "base/Clock.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumo::harness {

inline constexpr std::string_view kHistoryPositionFile = "history.json";

// The chat's record; an empty object when it is missing, unreadable or not a JSON object.
nlohmann::ordered_json history_cache_read(const platform::DataFolder& data, std::string_view folder,
                                          std::string_view sid);
// Replaces the chat's record (atomically); failures are dropped.
void history_cache_write(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                         const nlohmann::ordered_json& record);

// The record of a history file read up to `offset`: "path", "offset", "ino" (0 when the file
// can't be examined), "head" and "tail" (both "" when either range can't be read).
nlohmann::ordered_json history_position_record(const std::filesystem::path& path, std::uint64_t offset,
                                               base::Clock& clock);
// The same from the file as it was opened for reading, so the record describes the file that was
// read even when another one took its path since.
nlohmann::ordered_json history_position_record(const platform::File& file, const std::filesystem::path& path,
                                               std::uint64_t offset);

// Whether the history file must be read again from its start because it changed behind the
// record's offset (shrunk, replaced, or its first or last 4096 bytes before the offset edited).
// A record of another path, or without an offset, is no rebuild: the file is read from its start
// and appended.
enum class HistoryReadPlan { FromStart, FromOffset, Rebuild };
HistoryReadPlan history_read_plan(const nlohmann::ordered_json& record, const std::filesystem::path& path,
                                  base::Clock& clock);

}  // namespace lumo::harness
