// Spoken names against the project's own: the spoken forms of file names and punctuation
// ("count dot pie" is count.py), names split into the words they are spoken as, and the score of
// a spoken phrase against a file path or a symbol name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::voice::routing {

// The spoken text lowercased, with the spoken forms of extensions and punctuation written out,
// the filler words ("the", "file", "function", ...) dropped and white space made single blanks.
std::string normalize_spoken_forms(std::string_view text);

// The name as lowercase words separated by single blanks: camel case, snake case, kebab case,
// dots and slashes split ("getUserHandler" is "get user handler").
std::string normalize_name_words(std::string_view name);

// What a candidate name is compared by, worked out once per name of a vocabulary.
struct CandidateForms {
  std::string lower;       // the whole name lowercased
  std::string base;        // its final path component, lowercased
  std::string words;       // normalize_name_words of the name
  std::string stem;        // base without its last extension
  std::string stem_words;  // normalize_name_words of the stem
  std::size_t words_chars = 0;  // characters of `words`
  // The bytes each of `base` and `words` holds, one bit per byte value modulo 64: a text with a
  // byte outside them is no part of it.
  std::uint64_t base_bytes = 0;
  std::uint64_t words_bytes = 0;
};
// The byte bits of a text as CandidateForms keeps them.
std::uint64_t byte_bits(std::string_view text);
CandidateForms candidate_forms(std::string_view candidate);

// The characters of a phrase's words as the edit distance against many names reads them: for each
// character, the positions where it stands (for words of at most 64 characters).
struct WordsPattern {
  std::size_t length = 0;  // in characters
  std::array<std::uint64_t, 128> ascii{};
  std::vector<std::pair<char32_t, std::uint64_t>> other;
};

// A spoken phrase as it is compared: its normal form and that form's words.
struct SpokenForms {
  std::string spoken;  // normalize_spoken_forms of the phrase
  std::string words;   // normalize_name_words of `spoken`
  std::optional<WordsPattern> pattern;  // of `words`, when they fit in one
  std::size_t words_chars = 0;  // characters of `words`
  std::size_t pieces = 0;       // blank-separated pieces of `words`
  std::string longest_piece;    // the longest of them (the first of equals)
  std::uint64_t spoken_bytes = 0, words_bytes = 0, longest_bytes = 0;  // byte_bits of each
};
// The forms of a phrase said by the user.
SpokenForms spoken_forms(std::string_view phrase);
// The forms of a phrase already in normal form, with its words.
SpokenForms spoken_forms(std::string spoken, std::string words);

// 100 for an exact match, 95 for one without the file's last extension, 85 for a contained match,
// at most 80 for a fuzzy one. `spoken` and `words` as SpokenForms holds them; `candidate` a file
// path or a symbol name as written in the project.
std::uint32_t name_match_score(std::string_view spoken, std::string_view words, std::string_view candidate);
std::uint32_t name_match_score(const SpokenForms& phrase, const CandidateForms& candidate);
// The same where only scores of at least `floor` matter: a fuzzy score below it may come out as 0,
// which spares working out the edit distance of names too far apart.
std::uint32_t name_match_score_at_least(const SpokenForms& phrase, const CandidateForms& candidate,
                                        std::uint32_t floor);

}  // namespace lumo::voice::routing
