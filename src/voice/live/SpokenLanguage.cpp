/*
 * Tells a language from the script of a text by counting code points per Unicode block and taking
 * the fullest one, and builds the instruction to speak a statement in that language. The two
 * functions share no state; an empty result of the first is accepted by the second.
 */
#include "voice/live/SpokenLanguage.h"

#include <array>
#include <cstdint>

namespace lumo::voice::routing {

namespace {

// Both ends belong to the block.
struct ScriptBlock {
  char32_t first;
  char32_t last;
  std::string_view name;
};

// In the order that settles ties: of equal counts, the later block wins.
constexpr std::array<ScriptBlock, 6> kBlocks{{
    {U'\u0D00', U'\u0D7F', "Malayalam"},
    {U'\u0B80', U'\u0BFF', "Tamil"},
    {U'\u0C00', U'\u0C7F', "Telugu"},
    {U'\u0C80', U'\u0CFF', "Kannada"},
    {U'\u0900', U'\u097F', "Hindi"},
    {U'\u0980', U'\u09FF', "Bengali"},
}};

// The code point starting at `at` and the bytes it takes; 0 for a byte that starts no valid
// sequence (it is skipped alone).
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  // Read as unsigned, since a plain char may be negative and would then fail the comparisons with
  // lead bytes.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {0, 1};
  }
  // A sequence cut off by the end of the text counts as one bad byte, so nothing is read past the
  // end.
  if (at + length > text.size()) return {0, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // For the bytes E0 A4 95 the value grows from 0 to 0x24 and then 0x915, which lies in the Hindi
  // block.
  return {value, length};
}

}  // namespace

std::optional<std::string_view> detect_indic_language(std::string_view text) {
  std::array<std::uint32_t, kBlocks.size()> counts{};
  for (std::size_t at = 0; at < text.size();) {
    const auto [point, length] = next_code_point(text, at);
    // The length is at least 1 even for bad bytes, so the loop ends.
    at += length;
    for (std::size_t i = 0; i < kBlocks.size(); ++i)
      if (point >= kBlocks[i].first && point <= kBlocks[i].last) ++counts[i];
  }
  std::size_t best = 0;
  // Three Tamil and three Hindi characters give Hindi. With no match at all the last block is
  // chosen with a count of 0, and the threshold below turns that into no result.
  for (std::size_t i = 1; i < kBlocks.size(); ++i)
    if (counts[i] >= counts[best]) best = i;
  if (counts[best] < 2) return std::nullopt;
  return kBlocks[best].name;
}

std::string speak_line(std::optional<std::string_view> language, std::string_view statement) {
  std::string line = "Tell the user in ";
  if (language)
    line += *language;
  else
    line += "the language they are speaking";
  line += ", in ONE short sentence, ";
  line += statement;
  line += " \u2014 keep the chat's name as it is; add nothing.";
  return line;
}

}  // namespace lumo::voice::routing
