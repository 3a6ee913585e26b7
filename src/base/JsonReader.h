// A pull reader over one JSON text, the footing of every record reader.
//
// The text is taken apart once by nlohmann's SAX parser into a flat list of tokens (no value
// tree); the reader then hands out member names and values of the kind the caller asks for,
// and skips values it does not want in constant time. Every error names the position where
// reading stopped: line (from 1) and column (the byte within that line, from 1).
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {

// Deeper nesting refuses the text; no record of the system comes near it, and the bound keeps
// every walk over a value (skip, copy) small.
inline constexpr std::size_t kMaxJsonDepth = 128;

enum class JsonToken : std::uint8_t {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,
  String,
  Unsigned,  // an integer from 0 to 2^64 - 1 (no fraction, no exponent)
  Negative,  // an integer from -2^63 to -1
  Number,    // any other number: a fraction, an exponent, or an integer beyond 64 bits
  True,
  False,
  Null,
  End,  // past the last token
};

class JsonReader {
 public:
  // Takes `text` apart: only JSON white space (space, tab, line feed, carriage return) may stand
  // around the one value. Fails on a byte-order mark, a NUL byte, a syntax error, a string that
  // is not valid UTF-8, and nesting deeper than kMaxJsonDepth. The reader keeps a view of `text`.
  static Result<JsonReader> open(std::string_view text);

  JsonToken peek() const;
  bool at_end() const { return peek() == JsonToken::End; }

  // Objects. begin_object consumes "{" (anything else is refused); next_member gives the next
  // member's name, or nullopt after consuming the closing "}". Names stay valid while the
  // reader lives.
  Result<void> begin_object();
  std::optional<std::string_view> next_member();
  // Arrays. next_element is false after consuming the closing "]".
  Result<void> begin_array();
  bool next_element();

  // One value each; a value of another kind is refused with "expected <kind>, found <what>".
  Result<std::string> read_text();
  Result<bool> read_bool();
  Result<std::uint64_t> read_u64();
  Result<std::uint32_t> read_u32();
  Result<std::uint16_t> read_u16();
  Result<std::int32_t> read_i32();
  Result<std::int64_t> read_i64();
  Result<double> read_f64();  // any number; an integer becomes the nearest double
  // Any value as a tree, object members in text order.
  Result<nlohmann::ordered_json> read_any();
  // Consumes a null and answers true; anything else is left in place.
  bool read_null();
  // Consumes one value of any shape.
  void skip();

  // "<what> at line L, column C" at the position of the next token (or of the last one read).
  Error error(std::string_view what) const;
  // The same at the position of the token read last (a member name, a closing brace).
  Error error_at_previous(std::string_view what) const;
  // The member name most recently read; kind errors name it. Readers of nested values put the
  // outer name back when they are done.
  std::string_view current_key() const { return m_key; }
  void set_current_key(std::string_view key) { m_key = key; }

  struct Token {
    JsonToken kind;
    std::uint32_t text_len;  // Key, String, Number: the text in the arena
    std::uint64_t text_off;
    std::uint64_t pos;  // byte offset of the last byte read when the token ended
    union {
      std::uint64_t u;  // Unsigned; Begin*: index of the matching End*
      std::int64_t i;   // Negative
      double d;         // Number
    };
  };

 private:
  JsonReader(std::string_view text, std::vector<Token> tokens, std::string arena);
  const Token& current() const;
  std::string_view text_of(const Token& token) const;
  Error error_at_token(std::size_t index, std::string_view what) const;
  std::string describe(const Token& token) const;
  Error kind_error(std::string_view expected) const;
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view kind_name);
  Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view kind_name);
  nlohmann::ordered_json build_any();

  std::string_view m_text;
  std::vector<Token> m_tokens;
  std::string m_arena;
  std::size_t m_next = 0;
  std::string_view m_key;
};

}  // namespace lumo::base
