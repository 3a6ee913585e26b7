/*
 * Scores from 0 to 100 how well a spoken phrase fits a name such as a file path. The phrase is
 * rewritten from speech to writing, and both sides are prepared as lowercase text and separate
 * words, so that one prepared phrase can be scored against many names. Scoring tries the strict
 * matches first, at 100, 95 and 85, and then takes the better of a word overlap, at most 70, and a
 * closeness by edit distance, at most 80. Byte masks, lengths and the caller's floor skip work
 * that could not matter.
 */
#include "voice/routing/NameMatching.h"

#include "base/CharClasses.h"
#include "base/Text.h"
#include "voice/routing/RoutingHelpers.h"
#include "voice/live/ProjectCandidates.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace lumo::voice::routing {

namespace {

// The spoken forms, applied one after the other in this order. Their blanks make them match whole
// words only; the extensions come before the general " dot ".
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kSpokenForms = {{
    {" dot pie ", ".py "},       {" dot p y ", ".py "},   {" dot py ", ".py "},     {" dot r s ", ".rs "},
    {" dot rs ", ".rs "},        {" dot rust ", ".rs "},  {" dot j s ", ".js "},    {" dot js ", ".js "},
    {" dot t s ", ".ts "},       {" dot ts ", ".ts "},    {" dot tsx ", ".tsx "},   {" dot jsx ", ".jsx "},
    {" dot md ", ".md "},        {" dot markdown ", ".md "}, {" dot json ", ".json "}, {" dot toml ", ".toml "},
    {" dot yaml ", ".yaml "},    {" dot yml ", ".yml "},  {" dot svelte ", ".svelte "}, {" dot swift ", ".swift "},
    {" dot go ", ".go "},        {" dot rb ", ".rb "},    {" dot sh ", ".sh "},     {" dot html ", ".html "},
    {" dot css ", ".css "},      {" dot txt ", ".txt "},  {" dot ", "."},           {" underscore ", "_"},
    {" under score ", "_"},      {" dash ", "-"},         {" hyphen ", "-"},        {" slash ", "/"},
    {" read me ", " readme "},
}};

// Every non-overlapping occurrence, searched from left to right.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
    out.append(text, at, found - at);
    out += to;
    // The search goes on after the whole match, its closing blank included, and never looks at the
    // replacement again.
    at = found + from.size();
  }
  out.append(text, at);
  text = std::move(out);
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  const std::string single = base::collapse_white_space(text);
  for (std::string_view piece : base::split(base::trim(single), ' '))
    if (!piece.empty()) words.emplace_back(piece);
  return words;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The final path component ("/" or "\" separate them), none when the path ends in ".." or has
// no component at all.
std::optional<std::string_view> final_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // "src/." names the same folder as "src", so closing dot components are dropped, repeatedly for
  // "src/./.". A lone "." has no separator before it and stays.
  while (path.size() >= 2 && path.ends_with('.') && (path[path.size() - 2] == '/' || path[path.size() - 2] == '\\')) {
    path.remove_suffix(2);
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  }
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

bool has_piece(std::string_view text, std::string_view piece) {
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t blank = rest.find(' ');
    const std::string_view one = rest.substr(0, blank);
    // Whole pieces are compared, so "car" is not found in "cart".
    if (!one.empty() && one == piece) return true;
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return false;
}

// The pieces of `words` found among those of `candidate`, times 70, over the number of pieces.
std::uint32_t word_overlap(std::string_view words, std::string_view candidate) {
  std::uint32_t pieces = 0;
  std::uint32_t found = 0;
  for (std::string_view rest = words; !rest.empty();) {
    const std::size_t blank = rest.find(' ');
    const std::string_view one = rest.substr(0, blank);
    if (!one.empty()) {
      ++pieces;
      if (has_piece(candidate, one)) ++found;
    }
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  // The division rounds down: two of three pieces give 140 / 3 = 46. A phrase without pieces gives
  // 0 instead of dividing by zero.
  return pieces == 0 ? 0 : found * 70 / pieces;
}

// The Levenshtein distance from the pattern's words to `text` (valid UTF-8, `text_chars` long),
// one machine word per character of the text (Myers' bit-vector algorithm in Hyyrö's form for
// whole texts); limit + 1 once it can no longer be at most `limit`, since each character still
// to come lowers the distance by one at most.
std::size_t pattern_distance(const WordsPattern& pattern, std::string_view text, std::size_t text_chars,
                             std::size_t limit) {
  const std::size_t m = pattern.length;
  // With no pattern the distance is all insertions, and the shift below would be by a negative
  // amount. This result may exceed `limit` by more than one, so callers compare it with the limit
  // themselves.
  if (m == 0) return text_chars;
  std::size_t remaining = text_chars;
  // The score follows the row of the pattern's last character, which is this bit; a pattern
  // therefore has to fit in 64 bits.
  const std::uint64_t last = std::uint64_t{1} << (m - 1);
  // Bit i of pv or mv says that the distance rises or falls by one from pattern row i to row i + 1
  // in the current column. The first column is 0, 1, 2 and so on up to m, so it starts as all
  // rises.
  std::uint64_t pv = ~std::uint64_t{0};
  std::uint64_t mv = 0;
  std::size_t score = m;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    std::uint64_t eq = 0;
    if (bytes[at] < 0x80) {
      eq = pattern.ascii[bytes[at]];
      ++at;
    } else {
      std::size_t end = at + 1;
      while (end < text.size() && (bytes[end] & 0xC0) == 0x80) ++end;
      const std::u32string c = base::utf8_scalars(text.substr(at, end - at));
      at = end;
      // A character that the pattern lacks leaves `eq` at 0, which means that it matches at no
      // position.
      for (const auto& [other, mask] : pattern.other)
        if (!c.empty() && other == c.front()) eq = mask;
    }
    const std::uint64_t xv = eq | mv;
    // The addition carries a match along a run of set pv bits, which settles the whole column in
    // one step instead of row by row.
    const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    // ph and mh are the rises and falls from the previous column to this one; their bit in the
    // last row moves the score.
    std::uint64_t ph = mv | ~(xh | pv);
    std::uint64_t mh = pv & xh;
    if (ph & last) ++score;
    else if (mh & last) --score;
    if (remaining > 0) --remaining;
    // With a score of 9, a limit of 3 and 5 characters to come, the best possible end is 4, so the
    // rest need not be read.
    if (score > limit + remaining) return limit + 1;
    // The 1 shifted in is the top row's own rise for each character of the text. With a 0 there, a
    // match could begin anywhere in the text at no cost.
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return score;
}

// Whether every byte bit of a needle is among a text's.
bool contains_bytes(std::uint64_t text_bits, std::uint64_t needle_bits) {
  // False proves that the needle is not in the text; true proves nothing, so the real search must
  // still follow.
  return (needle_bits & ~text_bits) == 0;
}

// The closeness figure from 80 down to 0, and the least of it that still counts (a lower figure
// is given as 0): only the distances that can reach `floor` are worked out in full.
std::uint32_t closeness(const SpokenForms& phrase, std::string_view candidate, std::size_t candidate_chars,
                        std::uint32_t floor) {
  const std::string_view words = phrase.words;
  // The 1 keeps the divisions by `longest` defined when both texts are empty.
  const std::size_t longest = std::max<std::size_t>({words.size(), candidate.size(), 1});
  // closeness >= floor  <=>  M <= (800 - 10 * floor) / 8, and M = d * 100 / longest.
  if (floor > 80) return 0;
  // A floor of 60 gives 200 / 8 = 25. With a longest of 20 bytes the limit below is then 519 / 100
  // = 5 edits: 5 edits make M 25 and the figure exactly 60, while 6 make M 30 and the figure 56.
  const std::size_t most_m = (800 - 10 * static_cast<std::size_t>(floor)) / 8;
  // Only a floor of 0 comes here, as a floor of 1 already gives 98. The limit is then the longer
  // length, which no distance exceeds, so the distance is always worked out.
  if (most_m >= 100) {
    const std::size_t whole = std::max(phrase.words_chars, candidate_chars);
    const std::size_t d = phrase.pattern ? pattern_distance(*phrase.pattern, candidate, candidate_chars, whole)
                                         : live::char_edit_distance(words, candidate);
    const std::size_t m = std::min<std::size_t>(d * 100 / longest, 100);
    return static_cast<std::uint32_t>((800 - 8 * m) / 10);
  }
  // d * 100 / longest <= most_m  <=>  d <= (most_m * longest + longest - 1) / 100, rounded down.
  const std::size_t limit = ((most_m + 1) * longest - 1) / 100;
  // The difference in length is a least distance: most names end here, before any decoding.
  const std::size_t chars_a = phrase.words_chars;
  const std::size_t chars_b = candidate_chars;
  if ((chars_a > chars_b ? chars_a - chars_b : chars_b - chars_a) > limit) return 0;
  const std::size_t d = phrase.pattern ? pattern_distance(*phrase.pattern, candidate, candidate_chars, limit)
                                       : live::char_edit_distance_within(words, candidate, limit);
  if (d > limit) return 0;
  const std::size_t m = std::min<std::size_t>(d * 100 / longest, 100);
  return static_cast<std::uint32_t>((800 - 8 * m) / 10);
}

}  // namespace

std::string normalize_spoken_forms(std::string_view text) {
  // The blanks at both ends let a form match at the first and the last word: "main dot py" becomes
  // " main dot py " and then " main.py ".
  std::string spaced = " ";
  spaced += base::trim(base::to_lower(text));
  spaced += ' ';
  // The extension forms leave a blank behind them, so the next form still finds the one it begins
  // with: " a dot py slash b " becomes " a.py slash b " and then " a.py/b ".
  for (const auto& [from, to] : kSpokenForms) replace_all(spaced, from, to);
  // Closes the gaps still left around dots, so "main .py" and "main. py" both become "main.py".
  replace_all(spaced, " .", ".");
  replace_all(spaced, ". ", ".");
  std::vector<std::string> words = split_words(spaced);
  std::erase_if(words, [](const std::string& word) { return !is_content_word(word); });
  // If the filter removed every word, the unfiltered text is given instead, so the phrase still
  // has something to match with.
  if (!words.empty()) return join_words(words);
  return std::string(base::trim(spaced));
}

std::string normalize_name_words(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  bool after_lower = false;
  for (const char32_t c : base::utf8_scalars(name)) {
    if (c == ' ' || c == '-' || c == '.' || c == '/' || c == '_') {
      out += ' ';
      after_lower = false;
    } else if (base::is_uppercase_scalar(c)) {
      // A capital opens a word only after a lowercase letter or a digit: "ChatStore2DB" becomes
      // "chat store2 db", while "HTTPServer" stays the single word "httpserver".
      if (after_lower) out += ' ';
      base::append_utf8(out, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      after_lower = false;
    } else {
      base::append_utf8(out, c);
      after_lower = base::is_lowercase_scalar(c) || (c >= '0' && c <= '9');
    }
  }
  // Splitting and joining again removes the doubled blanks that neighbouring separators leave, as
  // in "a - b".
  return join_words(split_words(out));
}

std::uint64_t byte_bits(std::string_view text) {
  std::uint64_t bits = 0;
  // Bytes 64 apart share a bit: "a" (97) and "!" (33) both set bit 33. A text can thus seem to
  // hold a byte it lacks, but never seem to lack one it holds.
  for (const char c : text) bits |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  return bits;
}

CandidateForms candidate_forms(std::string_view candidate) {
  CandidateForms forms;
  forms.lower = base::to_lower(candidate);
  const std::optional<std::string_view> last = final_component(candidate);
  forms.base = last ? base::to_lower(*last) : forms.lower;
  // Made from the name as given, because lowercasing it first would hide the capitals that mark
  // where words begin.
  forms.words = normalize_name_words(candidate);
  // The stem ends at the last dot, so "archive.tar.gz" gives "archive.tar"; a name without a dot
  // is its own stem.
  const std::size_t dot = forms.base.rfind('.');
  forms.stem = dot == std::string::npos ? forms.base : forms.base.substr(0, dot);
  forms.stem_words = normalize_name_words(forms.stem);
  forms.words_chars = base::scalar_count(forms.words);
  forms.base_bytes = byte_bits(forms.base);
  forms.words_bytes = byte_bits(forms.words);
  return forms;
}

// A result of `floor` or more is the exact score. A lower one says only that the name falls short,
// and can be less than the score without a floor, because figures that could not reach it are
// skipped.
std::uint32_t name_match_score_at_least(const SpokenForms& phrase, const CandidateForms& candidate, std::uint32_t floor) {
  const std::string& spoken = phrase.spoken;
  const std::string& words = phrase.words;
  if (spoken == candidate.lower || spoken == candidate.base || words == candidate.words) return 100;
  if (spoken == candidate.stem || words == candidate.stem_words) return 95;
  const std::size_t length = spoken.size();
  // Short phrases turn up inside many names by chance, so three or four bytes must make up at
  // least 60 percent of the last component: "log" counts in "blogs" (300 / 5 = 60) but not in
  // "catalog" (300 / 7 = 42). One or two bytes never count here.
  const bool long_enough =
      length > 4 ||
      ((length == 3 || length == 4) && length * 100 / std::max<std::size_t>(candidate.base.size(), 1) >= 60);
  if (long_enough && ((contains_bytes(candidate.base_bytes, phrase.spoken_bytes) &&
                       spoken.size() <= candidate.base.size() && candidate.base.find(spoken) != std::string::npos) ||
                      (contains_bytes(candidate.words_bytes, phrase.words_bytes) &&
                       words.size() <= candidate.words.size() && candidate.words.find(words) != std::string::npos)))
    return 85;
  // The word overlap reaches `floor` only when enough of the phrase's pieces are the name's; with
  // few pieces that means all of them, the longest among them.
  const std::size_t pieces = std::max<std::size_t>(phrase.pieces, 1);
  // Rounded up: with three pieces, a floor of 40 needs 189 / 70 = 2 of them and a floor of 60
  // needs 249 / 70 = 3. A floor above 70 asks for more pieces than there are, so the overlap is
  // skipped.
  const std::size_t fewest_found = (static_cast<std::size_t>(floor) * pieces + 69) / 70;
  const bool overlap_can_count = fewest_found < pieces || fewest_found == 0 ||
                                 (fewest_found == pieces && contains_bytes(candidate.words_bytes, phrase.longest_bytes) &&
                                  candidate.words.find(phrase.longest_piece) != std::string::npos);
  const std::uint32_t overlap = overlap_can_count ? word_overlap(words, candidate.words) : 0;
  // Closeness matters only where it beats the overlap, so an overlap of 46 raises its floor to at
  // least 47 and lets the distance stop sooner.
  return std::max(overlap, closeness(phrase, candidate.words, candidate.words_chars, std::max(floor, overlap + 1)));
}

std::uint32_t name_match_score(const SpokenForms& phrase, const CandidateForms& candidate) {
  return name_match_score_at_least(phrase, candidate, 0);
}

SpokenForms spoken_forms(std::string spoken, std::string words) {
  SpokenForms forms{std::move(spoken), std::move(words), std::nullopt};
  const std::u32string chars = base::utf8_scalars(forms.words);
  forms.words_chars = chars.size();
  for (std::string_view piece : base::split(forms.words, ' ')) {
    if (piece.empty()) continue;
    ++forms.pieces;
    if (piece.size() > forms.longest_piece.size()) forms.longest_piece = std::string(piece);
  }
  forms.spoken_bytes = byte_bits(forms.spoken);
  forms.words_bytes = byte_bits(forms.words);
  forms.longest_bytes = byte_bits(forms.longest_piece);
  // Longer phrases do not fit the one-word pattern. They go without it, and closeness() then uses
  // the distance functions from `live`.
  if (chars.size() > 64) return forms;
  WordsPattern& pattern = forms.pattern.emplace();
  pattern.length = chars.size();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Bit i stands for character i, and a repeated character gathers all its places: in "noon",
    // "n" gets bits 0 and 3 and "o" gets bits 1 and 2.
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (chars[i] < 0x80) {
      pattern.ascii[chars[i]] |= bit;
      continue;
    }
    auto found = std::find_if(pattern.other.begin(), pattern.other.end(),
                              [&](const auto& entry) { return entry.first == chars[i]; });
    if (found == pattern.other.end()) pattern.other.emplace_back(chars[i], bit);
    else found->second |= bit;
  }
  return forms;
}

SpokenForms spoken_forms(std::string_view phrase) {
  std::string spoken = normalize_spoken_forms(phrase);
  // The words come from the rewritten phrase, so a spoken "main.py" gives "main py", the same as
  // the file's own name does.
  std::string words = normalize_name_words(spoken);
  return spoken_forms(std::move(spoken), std::move(words));
}

// Prepares both sides anew at each call; for many names, prepare the phrase once and use the
// overload that takes the forms.
std::uint32_t name_match_score(std::string_view spoken, std::string_view words, std::string_view candidate) {
  return name_match_score(spoken_forms(std::string(spoken), std::string(words)), candidate_forms(candidate));
}

}  // namespace lumo::voice::routing
