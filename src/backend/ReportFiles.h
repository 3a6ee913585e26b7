// The files attached to a report, as the report carries them: each read whole and sent inside
// the JSON body as {"name", "mime", "data" (standard Base64)}, within the attachment limits.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {

inline constexpr std::size_t kMaxReportFiles = 10;
inline constexpr std::uint64_t kMaxReportFileBytes = 10'485'760;    // 10 MiB
inline constexpr std::uint64_t kMaxReportTotalBytes = 20'971'520;   // 20 MiB

// The media type by the text after the last "." of the whole path, without regard to ASCII case:
// png, jpg/jpeg, gif, webp, heic, pdf, txt/log, md, json, mov; "application/octet-stream" for any
// other, for none and for a path ending in ".".
std::string_view mime_for_extension(std::string_view path);

// The attachment items in the order of `paths`, or the first file's failure as the user reads it:
// more than 10 paths; nothing there; a folder (a link to one does not count); an empty file; one
// over 10 MiB; the files so far over 20 MiB; a read that fails. The messages name the file.
Result<nlohmann::ordered_json> read_report_files(const std::vector<std::string>& paths);

}  // namespace lumo::backend
