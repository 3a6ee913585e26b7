/*
 * Matches spoken or loosely written names against a project's files and symbols by score.
 * lookup_vocab_name ranks the hits for one phrase, find_code_names_in_text runs it over the word
 * groups of a whole request, and find_name_answer turns hits into the JSON answer. The vocabulary
 * entry is read only inside the read_entry callback, and the hits carry copies out of it.
 */
#include "voice/routing/VocabLookup.h"

#include "base/CharClasses.h"
#include "voice/routing/NameMatching.h"
#include "voice/routing/ProjectVocabulary.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;

// Hits below this score are dropped; the text scan then asks for more, 85 or 95.
constexpr std::uint32_t kLookupFloor = 60;
constexpr std::size_t kScanWindow = 4;
constexpr std::size_t kScanHits = 2;
// The scan ends once it holds more than this. A phrase adds at most two names, so the result has
// at most 13.
constexpr std::size_t kScanNamesEnough = 11;

std::string_view final_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path that ends in a slash has no last part and is returned whole: "src/" stays "src/".
  return name.empty() ? path : name;
}

// The request's words: runs of letters, digits, "-", "." and "_".
std::vector<std::string> request_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char32_t c : base::utf8_scalars(text)) {
    if (base::is_alphanumeric_scalar(c) || c == '-' || c == '.' || c == '_') {
      base::append_utf8(word, c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is cleared before the next word
      // begins.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string code_name(const Hit& hit) {
  if (hit.kind == "file") return hit.path;
  return hit.name + " (" + hit.kind + " in " + hit.path + ")";
}

}  // namespace

std::vector<Hit> lookup_vocab_name(ProjectVocabulary& vocabulary, const std::string& folder, std::string_view query,
                                   std::size_t limit) {
  const SpokenForms phrase = spoken_forms(query);
  if (phrase.words.empty()) return {};
  std::vector<Hit> hits;
  vocabulary.read_entry(folder, [&](const VocabEntry& entry) {
    for (std::size_t i = 0; i < entry.files.size(); ++i) {
      // `file_forms` runs parallel to `files`, as `symbol_forms` does to `symbols`: the same index
      // means the same name.
      const std::uint32_t score = name_match_score_at_least(phrase, entry.file_forms[i], kLookupFloor);
      if (score < kLookupFloor) continue;
      const std::string& path = entry.files[i];
      hits.push_back(Hit{std::string(final_name(path)), "file", path, std::nullopt, score});
    }
    for (std::size_t i = 0; i < entry.symbols.size(); ++i) {
      const std::uint32_t score = name_match_score_at_least(phrase, entry.symbol_forms[i], kLookupFloor);
      if (score < kLookupFloor) continue;
      const CodeSymbol& symbol = entry.symbols[i];
      hits.push_back(Hit{symbol.name, symbol.kind, symbol.path, symbol.line, score});
    }
  });
  // Best score first, then the shorter path. The sort is stable, so full ties keep the order they
  // were added in: files before symbols.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.path.size() < b.path.size();
  });
  // The same name in the same file once (a function defined twice keeps its first line).
  std::vector<Hit> kept;
  for (Hit& hit : hits) {
    if (!kept.empty() && kept.back().name == hit.name && kept.back().path == hit.path) continue;
    kept.push_back(std::move(hit));
    // Counted after merging, so duplicates don't use up the limit.
    if (kept.size() == limit) break;
  }
  return kept;
}

std::vector<std::string> find_code_names_in_text(ProjectVocabulary& vocabulary, const std::string& folder,
                                                 std::string_view text) {
  const std::vector<std::string> words = request_words(text);
  std::vector<bool> used(words.size(), false);
  std::vector<std::string> names;
  // Longest groups first, so a full name wins over its parts. With three words, size 4 is skipped
  // and 3, 2 and 1 are tried; the loop ends at 0, before the unsigned size could wrap.
  for (std::size_t size = kScanWindow; size >= 1; --size) {
    if (size > words.size()) continue;
    for (std::size_t start = 0; start + size <= words.size(); ++start) {
      if (std::any_of(used.begin() + static_cast<std::ptrdiff_t>(start),
                      used.begin() + static_cast<std::ptrdiff_t>(start + size), [](bool taken) { return taken; }))
        continue;
      std::string phrase;
      for (std::size_t i = start; i < start + size; ++i) {
        if (!phrase.empty()) phrase += ' ';
        phrase += words[i];
      }
      const std::string spoken = normalize_spoken_forms(phrase);
      if (spoken.empty()) continue;
      // One word alone matches by chance more easily, so it needs 95 instead of 85, and under six
      // bytes it is skipped unless it holds "." or "_".
      std::uint32_t threshold = 85;
      if (spoken.find(' ') == std::string::npos) {
        threshold = 95;
        if (spoken.size() < 6 && spoken.find_first_of("._") == std::string::npos) continue;
      }
      std::vector<Hit> hits = lookup_vocab_name(vocabulary, folder, phrase, kScanHits);
      // The hits come sorted by score, so cutting to two beforehand loses no better one.
      std::erase_if(hits, [&](const Hit& hit) { return hit.score < threshold; });
      if (hits.empty()) continue;
      // Words are claimed only by hits that passed; a group that failed leaves its words to the
      // shorter groups.
      std::fill(used.begin() + static_cast<std::ptrdiff_t>(start),
                used.begin() + static_cast<std::ptrdiff_t>(start + size), true);
      for (const Hit& hit : hits) {
        std::string name = code_name(hit);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
      }
      if (names.size() > kScanNamesEnough) return names;
    }
  }
  return names;
}

Json find_name_answer(const std::vector<Hit>& hits) {
  Json matches = Json::array();
  for (const Hit& hit : hits) matches.push_back(records::hit_to_value(hit));
  Json answer = Json::object();
  answer["matches"] = std::move(matches);
  // Added only when nothing matched; `matches` is then an empty array, not missing.
  if (hits.empty()) answer["note"] = "No project name matches; keep the user's wording.";
  return answer;
}

}  // namespace lumo::voice::routing
