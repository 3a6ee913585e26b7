// How the user's spoken words answer one question of a card: the options they name (by label, by
// number, by a yes or a no) or, for an ordinary question, their own words.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

// What the words chose: the options' labels as the question gives them, in option order, and
// the user's own words when no option was named.
struct SpokenChoice {
  std::vector<std::string> selected;
  std::optional<std::string> other;
  bool operator==(const SpokenChoice&) const = default;
};

// The labels of the question's options that have a text label, in order.
std::vector<std::string> question_option_labels(const nlohmann::ordered_json& question);

// The choice the words make on `question` (an element of a card's "questions"); none when the
// words are unclear: empty, or naming no option of a permission or subscription-limit question,
// which only takes one of its options.
std::optional<SpokenChoice> match_spoken_answer(const nlohmann::ordered_json& question, std::string_view answer);

}  // namespace lumo::turn
