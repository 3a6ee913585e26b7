#include "backend/BackendApp.h"

#include <nlohmann/json.hpp>

namespace lumo::backend {

// FIXME: analytics and updates are not built yet; until they are, what they are told is dropped.
void BackendApp::track_event(std::string_view, const nlohmann::ordered_json&) {}

void BackendApp::track_error(std::string_view, std::string_view, bool, const nlohmann::ordered_json&) {}

void BackendApp::mark_update_required() {}

}  // namespace lumo::backend
