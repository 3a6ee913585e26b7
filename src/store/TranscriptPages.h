// Pages of a chat's transcript by byte offset, for a window that shows the newest entries,
// pages back and forth, and then follows the file as it grows. Readers seek to the part they
// need, so a page costs the same in a file of any size. Offsets hold only with the generation of
// the file they came from: a rewritten transcript (a new file under the name) resets the window.
// Also the backfill of a chat's missing `last_sent` from its transcript.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/Session.h"
#include "records/TranscriptPage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::store {

// Rows of the complete lines of `bytes` (which begin at byte `base` of the file), in order: each
// line's JSON value, an object with "o" set to its line's offset. Lines that do not parse are
// skipped (bytes that are not UTF-8 are read as U+FFFD); bytes after the last line feed are left.
std::vector<nlohmann::ordered_json> parse_transcript_rows(std::string_view bytes, std::uint64_t base);

// A page of at most `n` rows: after `after` when given, else before `before`, else the newest.
// A `gen` that is not 0 and is not the file's drops both offsets and sets `reset`. An unreadable
// file gives an empty page.
records::TranscriptPage read_transcript_page(const std::filesystem::path& path,
                                             std::optional<std::uint64_t> before,
                                             std::optional<std::uint64_t> after, std::uint64_t n,
                                             std::uint64_t gen, base::Clock& clock);
// The same for a transcript already open (the reader above opens its file and comes here).
records::TranscriptPage read_transcript_page(const platform::File& file, std::optional<std::uint64_t> before,
                                             std::optional<std::uint64_t> after, std::uint64_t n, std::uint64_t gen);
// The same for a chat's transcript; an empty page with `reset` when the chat has no folder. The
// chat folder is not created.
records::TranscriptPage read_chat_transcript_page(const platform::DataFolder& data, std::string_view folder,
                                                  std::string_view sid, std::optional<std::uint64_t> before,
                                                  std::optional<std::uint64_t> after, std::uint64_t n,
                                                  std::uint64_t gen);
// What was appended since `offset` of generation `gen`. A gap of more than 512 KiB, a file that
// shrank below the offset, or another generation gives the newest 100 rows with `reset`.
records::TranscriptSince read_transcript_since(const platform::DataFolder& data, std::string_view folder,
                                               std::string_view sid, std::uint64_t offset, std::uint64_t gen);
// The same for a transcript already open.
records::TranscriptSince read_transcript_since(const platform::File& file, std::uint64_t offset, std::uint64_t gen);

// Fills `last_sent` of the records that have none (unless imported and hidden) from their
// transcripts: the latest time a user request or hand-over went out, else the chat's `created`.
// The chat's file gets the value too, unless it was given one meanwhile.
void backfill_last_sent(const platform::DataFolder& data, std::string_view folder,
                        std::vector<records::Session>& sessions);
// The same for one record; false when it needed nothing.
bool backfill_last_sent(const platform::DataFolder& data, std::string_view folder, records::Session& session);

}  // namespace lumo::store
