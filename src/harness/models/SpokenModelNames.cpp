/*
 * Reduces spoken model names and catalogue labels to sets of numbers and words that can be
 * compared. Both sides pass through the same normalising steps, so "sonnet four point five" and
 * "Sonnet 4-5" meet as the same number and word; a change to those steps therefore shifts both at
 * once. Candidates that fit can then be ranked by version. Separate helpers write and resolve
 * numbered references, which count from 1 while positions count from 0, and take effort words off
 * labels. The results that are pointers or spans look into the caller's choices and own nothing.
 */
#include "harness/models/SpokenModelNames.h"

#include "base/Regex.h"
#include "base/Result.h"
#include "base/Text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumo::harness {

namespace {

using records::HarnessId;
using records::ModelInfo;

base::Regex compile_name_pattern(std::string_view pattern) {
  // Fixed patterns exercised by the suite: a compile failure is a fault of this file.
  return MUST(base::Regex::compile(pattern));
}

struct NumberWord {
  std::string_view word;
  std::string_view digits;
};
// `NamePatterns` builds one pattern for each entry in this order, and `numbers_text` pairs the two
// by index, so the order of both must stay the same.
constexpr std::array<NumberWord, 9> kNumberWords = {{{"two", "2"},
                                                     {"three", "3"},
                                                     {"four", "4"},
                                                     {"five", "5"},
                                                     {"six", "6"},
                                                     {"seven", "7"},
                                                     {"eight", "8"},
                                                     {"nine", "9"},
                                                     {"ten", "10"}}};

// Compiled once and only read afterwards; a Regex may be searched from many threads at once.
struct NamePatterns {
  // Takes one digit on each side, which is enough for longer numbers too: in "10-5" it matches
  // "0-5" and the result is "10.5".
  base::Regex digit_dash_digit = compile_name_pattern(R"((\d)-(\d))");
  // Needs a pattern of its own because `context_size` wants digits and "one" is never turned into
  // a digit on its own.
  base::Regex one_large = compile_name_pattern(R"(\bone (million|thousand)\b)");
  std::vector<base::Regex> number_words;
  // "one" is no number word on its own ("the one with ..."), but after "point" it is a digit.
  base::Regex point = compile_name_pattern(R"(\b(\d+) point (\d+|one)\b)");
  // The closing word boundary keeps "4 mini" from being read as a size of 4 m.
  base::Regex context_size = compile_name_pattern(R"(\b\d+(\.\d+)?\s*(k|m|million|thousand)\b)");
  base::Regex number = compile_name_pattern(R"(\d+(?:\.\d+)?)");
  // A label's version may have more parts than a spoken name ("GPT-5.1.2").
  base::Regex version = compile_name_pattern(R"(\d+(?:\.\d+)*)");

  NamePatterns() {
    for (const NumberWord& entry : kNumberWords)
      number_words.push_back(compile_name_pattern(std::string(R"(\b)") + std::string(entry.word) + R"(\b)"));
  }
};

// Built on the first call; C++ makes the initialisation of a local static safe when several
// threads arrive together.
const NamePatterns& name_patterns() {
  static const NamePatterns kPatterns;
  return kPatterns;
}

// Every non-overlapping match, left to right, replaced by "<group 1>.<group 2>" ("one" as "1").
std::string join_groups_with_dot(const base::Regex& regex, std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (const base::Regex::Match& match : regex.search_all(text)) {
    // `at` is the end of the last match, so this copies the untouched text between two matches.
    // For "sonnet 4-5 new" it copies "sonnet ", then "4.5" is written, and the tail " new" follows
    // after the loop.
    out.append(text.substr(at, match.groups[0]->begin - at));
    out.append(match.text(text, 1));
    out.push_back('.');
    std::string_view second = match.text(text, 2);
    out.append(second == "one" ? "1" : second);
    at = match.groups[0]->end;
  }
  out.append(text.substr(at));
  return out;
}

// The text with the number words turned into digits and context sizes taken out, lowercased.
std::string numbers_text(std::string_view text) {
  const NamePatterns& patterns = name_patterns();
  std::string lowered = base::to_lower(text);
  // Must run before the dashes become spaces, or "4-5" would fall apart into 4 and 5. In
  // "4-5-20250929" the first pair is joined and the second dash is left, giving "4.5 20250929"
  // after the next step.
  lowered = join_groups_with_dot(patterns.digit_dash_digit, lowered);
  std::replace(lowered.begin(), lowered.end(), '-', ' ');
  lowered = patterns.one_large.replace_all(lowered, " ");
  for (std::size_t i = 0; i < kNumberWords.size(); ++i)
    lowered = patterns.number_words[i].replace_all(lowered, kNumberWords[i].digits);
  // Needs the number words as digits already: "four point five" arrives here as "4 point 5".
  lowered = join_groups_with_dot(patterns.point, lowered);
  // Comes last so that a size is removed whole: "two point five million" has become "2.5 million"
  // by now. Taken out before the join, only "5 million" would go and a stray 2 would remain.
  return patterns.context_size.replace_all(lowered, " ");
}

// The pattern decides how dotted numbers are cut: "5.1.2" gives 5.1 and 2 with `number`, but stays
// one text with `version`.
NumberSet collect_numbers(const base::Regex& pattern, std::string_view text) {
  const std::string prepared = numbers_text(text);
  NumberSet numbers;
  for (const base::Regex::Match& match : pattern.search_all(prepared))
    numbers.emplace(match.text(prepared));
  return numbers;
}

constexpr std::array<std::string_view, 9> kStopWords = {"gpt",    "the",    "use",    "and",   "with",
                                                        "model",  "claude", "gemini", "models"};

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct VendorWord {
  std::string_view word;
  std::string_view vendor;
};
// The order matters, because `model_vendor` takes the first entry found and not the first word in
// the text: a name with both "deepseek" and "qwen" counts as DeepSeek's.
constexpr std::array<VendorWord, 22> kVendorWords = {{
    {"claude", "Anthropic"}, {"opus", "Anthropic"},  {"sonnet", "Anthropic"},  {"haiku", "Anthropic"},
    {"gpt", "OpenAI"},       {"luna", "OpenAI"},     {"terra", "OpenAI"},      {"sol", "OpenAI"},
    {"astra", "OpenAI"},     {"gemini", "Google"},   {"grok", "xAI"},          {"kimi", "Moonshot"},
    {"glm", "Zhipu"},        {"deepseek", "DeepSeek"}, {"qwen", "Alibaba"},    {"minimax", "MiniMax"},
    {"mistral", "Mistral"},  {"nemotron", "NVIDIA"}, {"muse", "Meta"},         {"composer", "Cursor"},
    {"mimo", "Xiaomi"},      {"longcat", "Meituan"},
}};

constexpr std::array<std::string_view, 5> kEffortWords = {"low", "medium", "high", "xhigh", "max"};

// The number after the agent's "-": an optional "+" and ASCII digits, at least 1.
std::optional<std::uint64_t> reference_number(std::string_view text) {
  std::optional<std::uint64_t> n = base::parse_unsigned_decimal(text);
  // References count from 1. Refusing 0 here lets callers subtract one without wrapping around.
  if (!n || *n == 0) return std::nullopt;
  return n;
}

}  // namespace

NumberSet name_numbers(std::string_view text) {
  return collect_numbers(name_patterns().number, text);
}

WordSet name_words(std::string_view text) {
  std::string lowered = base::to_lower(text);
  std::replace(lowered.begin(), lowered.end(), '-', ' ');
  WordSet words;
  std::size_t i = 0;
  while (i < lowered.size()) {
    if (!is_ascii_letter(lowered[i]) && !base::is_ascii_digit(lowered[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lowered.size() && (is_ascii_letter(lowered[end]) || base::is_ascii_digit(lowered[end])))
      ++end;
    std::string_view token = std::string_view(lowered).substr(i, end - i);
    // Moves on before the token is judged, so each `continue` below still makes progress.
    i = end;
    bool letter_then_digits = token.size() >= 2 && is_ascii_letter(token[0]) &&
                              std::all_of(token.begin() + 1, token.end(), base::is_ascii_digit);
    // Kept before the length check, which would otherwise drop short names such as "o3".
    if (letter_then_digits) {
      words.emplace(token);
      continue;
    }
    // Strips sizes and dates: "70b" shrinks to "b" and is dropped as too short, "20250929" to
    // nothing, while "3pro" leaves "pro".
    while (!token.empty() && base::is_ascii_digit(token.front()))
      token.remove_prefix(1);
    if (token.size() <= 2 || std::find(kStopWords.begin(), kStopWords.end(), token) != kStopWords.end()) continue;
    words.emplace(token);
  }
  return words;
}

bool shares_word(const WordSet& a, const WordSet& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& word) { return b.contains(word); });
}

bool has_all_numbers(const NumberSet& set, const NumberSet& wanted) {
  // `std::includes` needs both ranges sorted alike, which the sets guarantee. Numbers are compared
  // as text, so a wanted "4" isn't met by "4.5"; an empty wanted set is always met.
  return std::includes(set.begin(), set.end(), wanted.begin(), wanted.end());
}

VersionKey model_version(const ModelInfo& model) {
  VersionKey best;
  for (const std::string& number : collect_numbers(name_patterns().version, model.label)) {
    VersionKey key;
    // Parts are compared as numbers, so 5.10 ranks above 5.9, which a comparison of the texts
    // would reverse. A part that can't be parsed counts as 0.
    for (std::string_view part : base::split(number, '.'))
      key.push_back(base::parse_decimal_digits(part).value_or(0));
    if (!(key < best)) best = std::move(key);
  }
  return best;
}

std::string model_vendor(const ModelInfo& model) {
  // The space keeps a vendor word from forming across the seam between label and id. The search is
  // for substrings, so a word also counts inside a longer one.
  const std::string text = base::to_lower(model.label + " " + model.id);
  for (const VendorWord& entry : kVendorWords)
    if (text.find(entry.word) != std::string::npos) return std::string(entry.vendor);
  return {};
}

std::optional<HarnessId> vendor_agent(const ModelInfo& model) {
  const std::string vendor = model_vendor(model);
  // These names must match the spelling in `kVendorWords`; a vendor renamed there would silently
  // lose its agent here.
  if (vendor == "Anthropic") return HarnessId::Claude;
  if (vendor == "OpenAI") return HarnessId::Codex;
  if (vendor == "Google") return HarnessId::Gemini;
  return std::nullopt;
}

std::span<const ModelInfo> choice_models(const store::AgentChoice& choice) {
  if (!choice.catalog) return {};
  return choice.catalog->models;
}

const store::AgentChoice* find_choice(std::span<const store::AgentChoice> choices, HarnessId agent) {
  for (const store::AgentChoice& choice : choices)
    if (choice.agent == agent) return &choice;
  return nullptr;
}

std::string model_ref(HarnessId agent, std::size_t position) {
  return std::string(records::harness_id_text(agent)) + "-" + std::to_string(position + 1);
}

std::optional<ModelRefHit> find_model_ref(std::string_view text, std::span<const store::AgentChoice> choices) {
  // The last dash is the one before the number, so an agent id with a dash of its own would still
  // split correctly.
  const std::size_t dash = text.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::optional<HarnessId> agent = records::harness_id_from_text(text.substr(0, dash));
  if (!agent) return std::nullopt;
  const store::AgentChoice* choice = find_choice(choices, *agent);
  if (!choice) return std::nullopt;
  std::optional<std::uint64_t> n = reference_number(text.substr(dash + 1));
  if (!n || choice->readiness != store::AgentReadiness::Ready || !choice->catalog) return std::nullopt;
  std::span<const ModelInfo> models = choice_models(*choice);
  // Checked before the subtraction and the index below: with 3 models, 3 is the last valid number
  // and maps to position 2.
  if (*n > models.size()) return std::nullopt;
  return ModelRefHit{choice, static_cast<std::size_t>(*n - 1), &models[*n - 1]};
}

const ModelInfo* agent_model_by_ref(const store::AgentChoice& choice, std::string_view text) {
  const std::string prefix = std::string(records::harness_id_text(choice.agent)) + "-";
  if (!text.starts_with(prefix)) return nullptr;
  std::optional<std::uint64_t> n = reference_number(text.substr(prefix.size()));
  std::span<const ModelInfo> models = choice_models(choice);
  // Without a catalogue the span is empty, so this test turns every number away.
  if (!n || *n > models.size()) return nullptr;
  return &models[*n - 1];
}

std::optional<EffortLabel> split_effort_label(std::string_view label) {
  const std::size_t open = label.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  // The length check keeps the subtraction below from wrapping. For "GPT-5 (high)", `open` is 5
  // and the size 12, so 4 characters are taken from position 7: "high". Empty parentheses give an
  // empty word, which is no effort.
  if (!label.ends_with(')') || label.size() < open + 3) return std::nullopt;
  std::string word = base::to_lower(label.substr(open + 2, label.size() - open - 3));
  if (std::find(kEffortWords.begin(), kEffortWords.end(), word) == kEffortWords.end()) return std::nullopt;
  return EffortLabel{std::string(label.substr(0, open)), std::move(word)};
}

bool model_fits_name(std::span<const ModelInfo> models, std::size_t index, const WordSet& words,
                     const NumberSet& numbers) {
  if (index >= models.size()) return false;
  const ModelInfo& model = models[index];
  // Only the label is compared, not the id. For "sonnet four point five" the label "Claude Sonnet
  // 4.5" shares "sonnet" and holds 4.5, so it fits; "Claude Sonnet 4" shares the word but lacks
  // the number.
  if (!shares_word(name_words(model.label), words)) return false;
  return numbers.empty() || has_all_numbers(name_numbers(model.label), numbers);
}

std::optional<std::size_t> highest_version(std::span<const ModelInfo> models,
                                           std::span<const std::size_t> candidates) {
  std::optional<std::size_t> best;
  VersionKey best_key;
  for (std::size_t index : candidates) {
    // Candidates must be valid positions, as they aren't checked against the size here. A label
    // without numbers has an empty key and loses to any versioned one; for [4, 5], [4], [4, 5] the
    // third is chosen, since an equal key replaces the earlier.
    VersionKey key = model_version(models[index]);
    if (!best || !(key < best_key)) {
      best = index;
      best_key = std::move(key);
    }
  }
  return best;
}

}  // namespace lumo::harness
