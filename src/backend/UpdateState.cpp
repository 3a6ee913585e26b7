/*
 * Moves the update state by one change at a time and writes it as JSON. apply_update_change works
 * on its own copy and returns it, so the caller has to store the result. Nothing checks the order
 * of changes: any change is accepted in any state.
 */
#include "backend/UpdateState.h"

#include <nlohmann/json.hpp>

namespace lumo::backend {

namespace {

// Joins several lambdas into one overload set for std::visit. The using-declaration is needed
// because calls to operators inherited from different bases would otherwise be ambiguous.
template <class... Fs>
struct UpdateChangeVisitor : Fs... {
  using Fs::operator()...;
};

// A default-constructed JSON value is null; a text that is present but empty stays "".
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

}  // namespace

std::string update_state_json(const UpdateState& state) {
  nlohmann::ordered_json json = {{"state", state.state},
                                 {"current", state.current},
                                 {"version", text_or_null(state.version)},
                                 {"notes", text_or_null(state.notes)},
                                 {"error", text_or_null(state.error)},
                                 {"required", state.required}};
  // dump() throws on a string that isn't valid UTF-8, so the texts must be valid before they get
  // here.
  return json.dump();
}

UpdateState apply_update_change(UpdateState state, const UpdateChange& change) {
  std::visit(UpdateChangeVisitor{[&](const update_change::Checking&) {
                                state.state = "checking";
                                // Only a new check clears the error; the version and notes of an
                                // earlier find stay.
                                state.error.reset();
                              },
                              [&](const update_change::Latest&) { state.state = "latest"; },
                              [&](const update_change::Downloading& found) {
                                state.state = "downloading";
                                state.version = found.version;
                                // Copied even when absent, so an earlier version's notes never
                                // stand beside the new version. Downloading 1.3.0 without notes
                                // and then failing gives "error" with version 1.3.0, null notes
                                // and the message.
                                state.notes = found.notes;
                              },
                              [&](const update_change::Ready&) { state.state = "ready"; },
                              [&](const update_change::Failed& failed) {
                                state.state = "error";
                                state.error = failed.message;
                              }},
             change);
  return state;
}

}  // namespace lumo::backend
