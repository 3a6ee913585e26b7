// The helper's loop and chain hand-over requests, as the request bridge hands them on.
#pragma once

#include "chains/LoopControl.h"
#include "turn/HelperJobs.h"

namespace lumo::chains {

class ChainRunner;

class ChainJobs : public turn::HelperJobs {
 public:
  explicit ChainJobs(LoopServices services) : m_services(services) {}

  // The chains that take the hand-overs; set once before the first request, it must outlive this.
  // Until then a hand-over is answered with an error.
  void set_chains(ChainRunner& chains) { m_chains = &chains; }

  records::JsonValue loop_request(std::string_view folder, std::string_view sid,
                                  const records::JsonValue& request) override;
  // A hand-over naming no chat is refused: it never falls back to the active chat.
  records::JsonValue handoff_request(std::string_view folder, std::string_view sid,
                                     const records::JsonValue& request) override;
  // The screen is the application's: without it a screenshot request is answered with an error
  // at once rather than left to time out.
  records::JsonValue screenshot_request(std::string_view folder) override;

 private:
  LoopServices m_services;
  ChainRunner* m_chains = nullptr;
};

}  // namespace lumo::chains
