/*
 * Answers the helper's requests in JSON: loop requests go to handle_loop_request, hand-overs to
 * the chain runner, and a screenshot gets a fixed error. For the first two an empty chat id is
 * turned into no value before it is passed on.
 */
#include "chains/ChainJobs.h"

#include "chains/ChainRunner.h"

#include <nlohmann/json.hpp>

namespace lumo::chains {

records::JsonValue ChainJobs::loop_request(std::string_view folder, std::string_view sid,
                                           const records::JsonValue& request) {
  // A request that names no chat is refused, never taken for the active chat.
  std::optional<std::string_view> chat = sid.empty() ? std::nullopt : std::optional<std::string_view>(sid);
  return records::JsonValue(handle_loop_request(m_services, folder, chat, request.get()));
}

records::JsonValue ChainJobs::handoff_request(std::string_view, std::string_view sid,
                                              const records::JsonValue& request) {
  // The runner is set after construction, so a request that comes earlier gets an error object
  // instead of a call through a null pointer.
  if (!m_chains) return records::JsonValue(nlohmann::ordered_json{{"error", "This Lumo can't take handoff requests yet."}});
  return m_chains->handle_handoff_request(sid.empty() ? std::nullopt : std::optional<std::string>(sid), request);
}

records::JsonValue ChainJobs::screenshot_request(std::string_view) {
  return records::JsonValue(nlohmann::ordered_json{{"error", "This Lumo can't take screenshots yet."}});
}

}  // namespace lumo::chains
