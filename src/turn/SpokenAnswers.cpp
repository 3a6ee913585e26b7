/*
 * Turns a spoken answer into a choice among a question's options by comparing normal forms of the
 * answer and the labels. match_spoken_answer takes one of two paths: single_option returns the
 * first option its tests find, run from exact to loose, while marked_options gathers the options
 * the words name. Both give indexes into the label list, so the result carries the labels as the
 * question wrote them. Questions with one of two fixed headers accept nothing but an option;
 * others can fall back to the user's own words.
 */
#include "turn/SpokenAnswers.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/models/ModelCatalogs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace lumo::turn {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 14> kYesWords = {"yes",     "yeah",     "yep",   "sure", "ok",
                                                       "okay",    "allow",    "approve", "accept", "go",
                                                       "proceed", "continue", "do it", "fine"};
constexpr std::array<std::string_view, 10> kNoWords = {"no",   "nope", "deny",   "dont",  "cancel",
                                                      "stop", "skip", "reject", "never", "not"};
constexpr std::array<std::string_view, 8> kPositiveLabelWords = {"allow",   "yes", "use",    "continue",
                                                                "proceed", "ok",  "accept", "go"};
constexpr std::array<std::string_view, 7> kNegativeLabelWords = {"deny", "no", "stop", "cancel", "skip", "reject",
                                                                "dont"};
// The words that name an option by its place, tested in this order ("second" before "one", so
// that "the second one" names the second option).
constexpr std::array<std::pair<std::string_view, std::size_t>, 12> kNumberWords = {{{"first", 0},
                                                                                   {"second", 1},
                                                                                   {"third", 2},
                                                                                   {"fourth", 3},
                                                                                   {"1", 0},
                                                                                   {"2", 1},
                                                                                   {"3", 2},
                                                                                   {"4", 3},
                                                                                   {"one", 0},
                                                                                   {"two", 1},
                                                                                   {"three", 2},
                                                                                   {"four", 3}}};
// Read only where several options may be chosen. It reaches further than kNumberWords: "fifth" can
// mark index 4 there, but names no place in a single choice.
constexpr std::array<std::string_view, 6> kOrdinals = {"first", "second", "third", "fourth", "fifth", "sixth"};

// The text serves the searches for a part, the words those for a whole word: has("one") is false
// for "phone".
struct Normal {
  std::string text;
  std::vector<std::string> words;
  bool has(std::string_view word) const { return std::ranges::find(words, word) != words.end(); }
};

Normal normal_of(std::string_view text) {
  Normal normal{base::spoken_normal_form(text), {}};
  for (std::string_view word : base::split(normal.text, ' '))
    if (!word.empty()) normal.words.emplace_back(word);
  return normal;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A listed phrase such as "do it" can't equal one of the words, which are split at spaces, so the
// whole text is passed along with them.
bool has_listed_word(const Normal& answer, std::span<const std::string_view> list) {
  return harness::any_word_matches(list, answer.words, answer.text);
}

// The earliest option wins, not the earliest word of the list: with "deny" and "allow once", the
// positive words give index 1. A label that merely begins with a listed word counts as well.
template <std::size_t N>
std::optional<std::size_t> option_with_word(const std::vector<Normal>& labels, const std::array<std::string_view, N>& list) {
  for (std::size_t i = 0; i < labels.size(); ++i)
    for (std::string_view word : list)
      if (labels[i].has(word) || labels[i].text.starts_with(word)) return i;
  return std::nullopt;
}

// The order of the tests decides. With the labels "allow always" and "allow", the answer "allow"
// must meet the exact test first, since the search for a part would stop at index 0.
std::optional<std::size_t> single_option(const Normal& answer, const std::vector<Normal>& labels) {
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i].text == answer.text) return i;
  const std::size_t answer_length = base::scalar_count(answer.text);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = labels[i].text;
    // The shorter side needs at least three characters: "no" would otherwise be found inside
    // "another", and an empty label inside every answer.
    if ((base::scalar_count(label) >= 3 && contains(answer.text, label)) ||
        (answer_length >= 3 && contains(label, answer.text)))
      return i;
  }
  // Tested before the number words, where "the last one" would name the first option by its "one".
  if (!labels.empty() && answer.has("last")) return labels.size() - 1;
  for (const auto& [word, index] : kNumberWords)
    if (index < labels.size() && answer.has(word)) return index;
  // A no is tested before a yes: "don't go" denies.
  if (has_listed_word(answer, kNoWords)) return option_with_word(labels, kNegativeLabelWords);
  // Reached only without a no word. An answer that holds one has returned above, even when no
  // label fits it, so it can't become a yes here.
  if (has_listed_word(answer, kYesWords)) return option_with_word(labels, kPositiveLabelWords);
  return std::nullopt;
}

// Marks are kept per option and collected at the end, so the result is in option order without
// repeats: "third and first" gives 0 and 2.
std::vector<std::size_t> marked_options(const Normal& answer, const std::vector<Normal>& labels) {
  std::vector<bool> marked(labels.size(), false);
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (base::scalar_count(labels[i].text) >= 3 && contains(answer.text, labels[i].text)) marked[i] = true;
  bool placed = false;
  for (std::size_t i = 0; i < kOrdinals.size(); ++i) {
    if (!answer.has(kOrdinals[i])) continue;
    // Set even when the place lies past the last option, because the "one" that follows an ordinal
    // is still no number.
    placed = true;
    if (i < labels.size()) marked[i] = true;
  }
  if (answer.has("last")) {
    placed = true;
    if (!labels.empty()) marked.back() = true;
  }
  for (const auto& [word, index] : kNumberWords) {
    // In "the second one" the last word only stands for the option, so index 1 alone is marked.
    // "One and three" has no ordinal and marks 0 and 2.
    if (word == "one" && placed) continue;
    if (index < labels.size() && answer.has(word)) marked[index] = true;
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < marked.size(); ++i)
    if (marked[i]) out.push_back(i);
  return out;
}

}  // namespace

std::vector<std::string> question_option_labels(const Json& question) {
  std::vector<std::string> labels;
  const Json* options = base::find_member_at(question, {"options"});
  if (!options || !options->is_array()) return labels;
  // An option without a text label is left out, so the indexes used below count labels and may
  // differ from places in "options".
  for (const Json& option : *options)
    if (const std::string* label = base::string_member(option, "label")) labels.push_back(*label);
  return labels;
}

std::optional<SpokenChoice> match_spoken_answer(const Json& question, std::string_view answer) {
  const std::string* header = base::string_member(question, "header");
  const bool strict = header && (*header == "Subscription limit" || *header == "Permission");
  const Json* multi = base::find_member_at(question, {"multiSelect"});
  // A strict question takes one option whatever "multiSelect" says, and a missing or non-boolean
  // value means one as well. The type is checked before get<bool>, which throws on another type.
  const bool single = strict || !multi || !multi->is_boolean() || !multi->get<bool>();
  const std::vector<std::string> labels = question_option_labels(question);
  // Kept parallel to labels, so that an index found in one is valid in the other.
  std::vector<Normal> normal_labels;
  for (const std::string& label : labels) normal_labels.push_back(normal_of(label));
  const Normal spoken = normal_of(answer);
  const std::string own_words(base::trim(answer));

  if (single) {
    if (spoken.text.empty()) return std::nullopt;
    if (std::optional<std::size_t> chosen = single_option(spoken, normal_labels))
      return SpokenChoice{{labels[*chosen]}, std::nullopt};
    if (strict) return std::nullopt;
    return SpokenChoice{{}, own_words};
  }
  // Where several may be chosen, silence is an answer: an empty choice, not an unclear one.
  if (spoken.words.empty()) return SpokenChoice{};
  // "Not all of them" must not select everything. It goes on to the marks, and becomes the user's
  // own words when no option is named.
  const bool everything =
      (spoken.has("all") || spoken.has("both") || spoken.has("everything") || spoken.has("every")) && !spoken.has("not");
  if (everything) return SpokenChoice{labels, std::nullopt};
  SpokenChoice choice;
  for (std::size_t index : marked_options(spoken, normal_labels)) choice.selected.push_back(labels[index]);
  if (choice.selected.empty()) choice.other = own_words;
  return choice;
}

}  // namespace lumo::turn
