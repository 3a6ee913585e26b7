// The two tokenisers behind JsonReader: simdjson's validating parser for the common case, and
// nlohmann's SAX parser for the texts simdjson refuses and for the positions errors name.
// Both write simdjson's tape layout (JsonReader.h), word for word the same for the same text.
// Also the error texts they share with JsonTree's parse.
#pragma once

#include "base/JsonReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::base {

struct JsonReader::Tape {
  const std::uint64_t* words = nullptr;
  const std::uint8_t* strings = nullptr;

  // What the tracked tokeniser alone keeps: its own words and strings, each token's position
  // (by its first word: the offset of the last byte read when the token ended, one byte further
  // for numbers, which need a look-ahead), and each number's text as written.
  std::vector<std::uint64_t> own_words;
  std::vector<std::uint8_t> own_strings;
  std::vector<std::size_t> positions;
  std::vector<std::pair<std::size_t, std::string>> number_texts;  // by first word, in order
};

}  // namespace lumo::base

namespace lumo::base::detail {

// simdjson's parse of `text`, or null where simdjson refuses it: a syntax error, nesting
// deeper than kMaxJsonDepth, or an integer beyond 64 bits (which JSON allows). Keeps no
// positions and no number texts. Accepts nothing the tracked tokeniser refuses.
std::shared_ptr<const JsonReader::Tape> fast_json_tape(std::string_view text);

// nlohmann's parse of `text`, with positions and number texts. An error names the reason and
// the position; a byte-order mark is left to the caller.
Result<std::shared_ptr<const JsonReader::Tape>> tracked_json_tape(std::string_view text);

// The reason in the text of one of nlohmann's parse errors, without its prefix and position and
// without the bytes it quotes (they can be a secret).
std::string parse_error_reason(std::string_view what);

// "<what> at line L, column C" for a byte offset into `text`.
Error error_at_offset(std::string_view text, std::size_t offset, std::string_view what);

}  // namespace lumo::base::detail
