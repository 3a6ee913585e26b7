// Whether a turn's request is the agents' "/compact" command, which both drivers end by the
// compaction's outcome.
#pragma once

#include "base/Text.h"

#include <string_view>

namespace lumo::harness::detail {

// The request, white space around it skipped, is "/compact" alone or followed by white space and
// its instructions.
inline bool is_compact_request(std::string_view prompt) {
  constexpr std::string_view kCommand = "/compact";
  const std::string_view request = base::trim(prompt);
  if (!request.starts_with(kCommand)) return false;
  const std::string_view rest = request.substr(kCommand.size());
  return rest.empty() || base::trim_start(rest).size() < rest.size();
}

}  // namespace lumo::harness::detail
