// Walking the lines of a file that may be hundreds of megabytes, in steps of a megabyte, so that
// it is never held whole.
#pragma once

#include "base/Clock.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace lumo::store::detail {

// Calls `line` for every line of the file in order, without its line feed (a last line without
// one counts too). False when the file can't be opened or a read fails; the lines seen until
// then were handed over.
bool for_each_file_line(const std::filesystem::path& path, base::Clock& clock,
                        const std::function<void(std::string_view line)>& line);

}  // namespace lumo::store::detail
