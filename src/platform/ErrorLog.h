// The error log: the application's latest errors, one compact JSON record a line ("ts", "source",
// "text") in "recent-errors.jsonl" in the data folder, at most 100 records, oldest first. Writers
// take the log's process-wide lock for the whole read and write of one record. The user's folder
// names are taken out of the texts.
#pragma once

#include "base/Clock.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

inline constexpr std::string_view kErrorLogFile = "recent-errors.jsonl";

// The text as the log keeps it: the home folder (`home`, also in its "/c/..." spelling for a
// drive path) as "~", other users' folders of a Windows machine ("C:\Users\<name>\") as "~\",
// the build machine's package download folders as a short marker; then cut to 1000 characters.
std::string clean_error_text(std::string_view text, std::string_view home);

// Adds a record of `source` and `text` (trimmed and cleaned; a blank text writes nothing) to the
// log in "<home>/.lumo", waiting for the log's lock; the same source and text logged less than a
// minute ago is not added again. Nothing happens without a home folder, and every
// failure is silent.
void write_error_log(const std::optional<std::filesystem::path>& home, base::Clock& clock,
                     std::string_view source, std::string_view text);

// Adds the record as write_error_log does (cleaned, a repeat within a minute left out), if the
// log's lock can be had within 50 tries 10 ms apart: a writer that died
// holding it (a fatal error while writing) must not hang the next one. Nothing happens without a
// home folder, and every failure is silent.
void try_write_error_log(const std::optional<std::filesystem::path>& home, base::Clock& clock,
                         std::string_view source, std::string_view text);

// The log's records stamped less than 7 days ago, in file order: lines that are not JSON objects,
// and records whose "ts" is not a whole number of zero or more, are left out. Empty without a
// home folder or a log.
std::vector<nlohmann::ordered_json> read_recent_errors(const std::optional<std::filesystem::path>& home,
                                                       base::Clock& clock);

}  // namespace lumo::platform
