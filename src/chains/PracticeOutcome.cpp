/*
 * Walks the transcript back to the last request, then reads the entries after it twice: forward
 * for changed files, backward for the latest problem.
 */
#include "chains/PracticeOutcome.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace lumo::chains {

namespace {

using OutcomeJson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 5> kProblemKinds = {"error", "login_needed", "update_needed",
                                                           "provider_signin", "model_unavailable"};

// The view points into the entry's own string, so it must not outlive the entry.
std::optional<std::string_view> entry_kind(const OutcomeJson& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto kind = entry.find("kind");
  if (kind == entry.end() || !kind->is_string()) return std::nullopt;
  return kind->get_ref<const std::string&>();
}

// A request of the user's own, not one added to a turn that was already running.
bool is_request(const OutcomeJson& entry) {
  if (entry_kind(entry) != "user") return false;
  auto steer = entry.find("steer");
  // Only a boolean true marks a steered entry; a null or a number there still leaves it a request.
  return steer == entry.end() || !(steer->is_boolean() && steer->get<bool>());
}

bool lists_files(const OutcomeJson& entry) {
  if (entry_kind(entry) != "files") return false;
  auto files = entry.find("files");
  return files != entry.end() && files->is_array() && !files->empty();
}

}  // namespace

TurnOutcome last_turn_outcome(std::span<const nlohmann::ordered_json> entries) {
  TurnOutcome outcome;
  std::size_t start = 0;
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (is_request(entries[i])) {
      outcome.found_request = true;
      // A request in last place gives a start equal to the size, and so an empty turn.
      start = i + 1;
      break;
    }
  }
  const std::span<const OutcomeJson> turn = entries.subspan(start);
  for (const OutcomeJson& entry : turn)
    if (lists_files(entry)) outcome.files_changed = true;
  // From the back, so the latest problem wins: "error" then "login_needed" gives "login_needed".
  // Entries of other kinds after it don't clear it.
  for (auto entry = turn.rbegin(); entry != turn.rend(); ++entry) {
    const auto kind = entry_kind(*entry);
    if (!kind) continue;
    for (std::string_view problem : kProblemKinds) {
      if (*kind == problem) {
        outcome.kind = std::string(problem);
        outcome.ended_on_problem = true;
        return outcome;
      }
    }
  }
  return outcome;
}

}  // namespace lumo::chains
