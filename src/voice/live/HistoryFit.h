// Fitting the earlier conversation sent to a new voice connection into its byte budget.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace lumo::voice::live {

struct FittedHistory {
  // The trimmed message (its "turns" may be empty when nothing fitted).
  std::unique_ptr<nlohmann::ordered_json> message;
  // The length of its compact JSON text in bytes.
  std::size_t bytes = 0;
  // Turns still in it, and those of them that hold an image part.
  std::size_t turns = 0;
  std::size_t image_turns = 0;
};

// Trims a {"clientContent": {"turns": [...], ...}} message until its turns array, as compact
// JSON, is at most `budget` bytes: first every image turn when images may not stay, then while
// it is too long the first image turn, else the second turn, else all of them. None when the
// message has no "clientContent" "turns" array. Each turn is measured once, so the time is
// linear in the message whatever the number of removals.
std::optional<FittedHistory> history_as_client_content(nlohmann::ordered_json message, std::size_t budget,
                                                       bool keep_images);

}  // namespace lumo::voice::live
