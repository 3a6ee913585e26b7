// Walking the lines of a file that may be hundreds of megabytes, in steps of a megabyte, so that
// it is never held whole.
#pragma once

#include "base/Clock.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace lumo::store::detail {

// Calls `line` for every line of the file in order, without its line feed (a last line without
// one counts too). False when the file can't be opened or a read fails; the lines seen until
// then were handed over.
bool for_each_file_line(const std::filesystem::path& path, base::Clock& clock,
                        const std::function<void(std::string_view line)>& line);
// The same for a file already open, from its start.
bool for_each_file_line(const platform::File& file, const std::function<void(std::string_view line)>& line);

// Calls `entry` with the JSON value of every line of the file that mentions one of `words` and
// parses (lossily, as parse_json_line). Only such lines are parsed, and a line with a "\u"
// escape, which could spell a word, counts as mentioning it; so a long transcript costs a read,
// not a parse of every entry. False as for_each_file_line.
bool for_each_entry_mentioning(const std::filesystem::path& path, base::Clock& clock,
                               std::initializer_list<std::string_view> words,
                               const std::function<void(const nlohmann::ordered_json& entry)>& entry);
// The same for a file already open.
bool for_each_entry_mentioning(const platform::File& file, std::initializer_list<std::string_view> words,
                               const std::function<void(const nlohmann::ordered_json& entry)>& entry);

}  // namespace lumo::store::detail
