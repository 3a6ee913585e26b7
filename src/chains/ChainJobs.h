// The helper's loop and chain hand-over requests, as the request bridge hands them on.
#pragma once

#include "chains/LoopControl.h"
#include "turn/HelperJobs.h"

namespace lumo::chains {

class ChainJobs : public turn::HelperJobs {
 public:
  explicit ChainJobs(LoopServices services) : m_services(services) {}

  records::JsonValue loop_request(std::string_view folder, std::string_view sid,
                                  const records::JsonValue& request) override;
  // FIXME: chain hand-overs come with the chains; until then one is refused with an error.
  records::JsonValue handoff_request(std::string_view folder, std::string_view sid,
                                     const records::JsonValue& request) override;
  // The screen is the application's: without it a screenshot request is answered with an error
  // at once rather than left to time out.
  records::JsonValue screenshot_request(std::string_view folder) override;

 private:
  LoopServices m_services;
};

}  // namespace lumo::chains
