// What the request bridge hands on for the helper's loop, chain hand-over and screenshot requests:
// the loops, chains and screen capture live above the turns, so the application plugs them in.
#pragma once

#include "records/JsonValue.h"

#include <string_view>

namespace lumo::turn {

class HelperJobs {
 public:
  virtual ~HelperJobs() = default;
  // The answer to a loop request (start, stop or list) of the chat `sid` in the project `folder`.
  virtual records::JsonValue loop_request(std::string_view folder, std::string_view sid,
                                          const records::JsonValue& request) = 0;
  // The answer to a chain step's hand-over ("chain", "status", "note") from the chat `sid`.
  virtual records::JsonValue handoff_request(std::string_view folder, std::string_view sid,
                                             const records::JsonValue& request) = 0;
  // The answer to a screenshot request of the project `folder` (it names no chat):
  // {"paths": [...]} or {"error": text}.
  virtual records::JsonValue screenshot_request(std::string_view folder) = 0;
};

}  // namespace lumo::turn
