// JSON files that the system keeps and several threads or processes update (the settings file,
// task lists, account and job lists). A file that exists but cannot be parsed is never
// overwritten: it is set aside as "<name>.bad-<unix ms>" with one line logged, and reading goes
// on as for a missing file.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <functional>
#include <optional>
#include <string_view>

namespace lumo::platform {

enum class JsonShape { Object, Array, Any };

// The parsed file; nullopt when it is missing, blank, or was set aside because it did not parse
// as `shape`. Other read failures (no permission, a folder in its place) are errors, and nothing
// is set aside for them.
Result<std::optional<nlohmann::ordered_json>> read_json_file(const std::filesystem::path& path,
                                                             JsonShape shape, base::Clock& clock,
                                                             base::Logger& log);

using JsonChange = std::function<Result<void>(nlohmann::ordered_json& value)>;

// Read-modify-write under the file's lock (FileLock): reads the file (an empty object or array
// of `shape` when it is missing, blank or set aside), lets `change` edit it, and replaces the
// file with write_file_atomic, written pretty (two spaces, no final line end), private to the
// user and flushed with its folder (these are files of the data folder). When `change`
// fails, or the value cannot be serialised, or the file could not be read, the file is left as
// it was and the error returned. A change that changes nothing writes nothing. The folder must exist.
Result<void> update_json_file(const std::filesystem::path& path, JsonShape shape, const JsonChange& change,
                              base::Clock& clock, base::Logger& log);

// Moves a file that exists but cannot be read as what it should hold out of the way, as
// "<name>.bad-<unix ms>" beside it (never over an earlier one), and logs one line with `fault`.
// For owners of files in their own record form; the caller holds the file's lock.
void set_file_aside(const std::filesystem::path& path, std::string_view fault, base::Clock& clock,
                    base::Logger& log);

// The records of a JSON list read one element at a time, so that one damaged element never costs
// the others: `read` is given each element as the text of a list of one ("[...]") and keeps it,
// or says why it does not read; each one that does not is skipped with the line
// "[lumo] <file>: <what> <n> skipped: <why>" (n counted from 1). Answers how many were skipped.
std::size_t read_list_elements(const nlohmann::ordered_json& list, std::string_view file, std::string_view what,
                               const std::function<Result<void>(const std::string& one)>& read,
                               base::Logger& log);

// The pretty form every JSON file of the data folder is written in.
Result<std::string> to_pretty_json(const nlohmann::ordered_json& value);

}  // namespace lumo::platform
