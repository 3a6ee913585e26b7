#include "chains/ChainJobs.h"

#include <nlohmann/json.hpp>

namespace lumo::chains {

records::JsonValue ChainJobs::loop_request(std::string_view folder, std::string_view sid,
                                           const records::JsonValue& request) {
  return records::JsonValue(handle_loop_request(m_services, folder, sid, request.get()));
}

records::JsonValue ChainJobs::handoff_request(std::string_view, std::string_view, const records::JsonValue&) {
  return records::JsonValue(nlohmann::ordered_json{{"error", "This Lumo can't take handoff requests yet."}});
}

records::JsonValue ChainJobs::screenshot_request(std::string_view) {
  return records::JsonValue(nlohmann::ordered_json{{"error", "This Lumo can't take screenshots yet."}});
}

}  // namespace lumo::chains
