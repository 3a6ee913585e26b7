// A pull reader over one JSON text, the footing of every record reader.
//
// The text is taken apart once into a flat tape of tokens (no value tree): simdjson's, or one
// in the same layout from nlohmann's SAX parser where simdjson refuses what JSON allows
// (integers beyond 64 bits). The reader then hands out member names and values of the kind the
// caller asks for, and skips values it does not want in constant time. Every error names the
// position where reading stopped: line (from 1) and column (the byte within that line, from
// 1). simdjson keeps no positions, so an error reads the text again with nlohmann's parser for
// them; every error reads as that parser reports it.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

  JsonToken peek() const {
    switch (type()) {
      case '{':
        return JsonToken::BeginObject;
      case '}':
        return JsonToken::EndObject;
      case '[':
        return JsonToken::BeginArray;
      case ']':
        return JsonToken::EndArray;
      case '"':
        return m_at_name ? JsonToken::Key : JsonToken::String;
      case 'l':
        return static_cast<std::int64_t>(m_words[m_next + 1]) < 0 ? JsonToken::Negative : JsonToken::Unsigned;
      case 'u':
        return JsonToken::Unsigned;
      case 'd':
        return JsonToken::Number;
      case 't':
        return JsonToken::True;
      case 'f':
        return JsonToken::False;
      case 'n':
        return JsonToken::Null;
      default:
        return JsonToken::End;
    }
  }
  bool at_end() const { return peek() == JsonToken::End; }

  // Objects. begin_object consumes "{" (anything else is refused); next_member gives the next
  // member's name, or nullopt after consuming the closing "}". Names stay valid while the
  // reader lives.
  Result<void> begin_object() {
    if (type() != '{') return kind_error("an object");
    enter(true);
    return {};
  }
  std::optional<std::string_view> next_member() {
    if (m_at_name && type() == '"') {
      const std::string_view key = string_at(m_next);
      m_key = key;
      m_previous = m_next++;
      m_at_name = false;
      return key;
    }
    if (type() == '}') leave();
    return std::nullopt;
  }
  // Arrays. next_element is false after consuming the closing "]".
  Result<void> begin_array() {
    if (type() != '[') return kind_error("an array");
    enter(false);
    return {};
  }
  bool next_element() {
    const char kind = type();
    if (kind == ']') {
      leave();
      return false;
    }
    return kind != 'r';
  }
  // The number of members or elements of the object or array at the cursor (0 for any other
  // value), for reserving room before reading them.
  std::size_t container_size() const {
    const char kind = type();
    return kind == '{' || kind == '[' ? (m_words[m_next] >> 32) & 0xFFFFFF : 0;
  }

  // One value each; a value of another kind is refused with "expected <kind>, found <what>".
  Result<std::string> read_text() { return std::string(TRY(read_text_view())); }
  // The same as a view, valid while the reader lives.
  Result<std::string_view> read_text_view() {
    if (m_at_name || type() != '"') return kind_error("a string");
    const std::string_view text = string_at(m_next);
    consume(1);
    return text;
  }
  // The reads of a value of the kind asked for are inline: a record reads many of them.
  Result<bool> read_bool() {
    const char kind = type();
    if (kind != 't' && kind != 'f') return kind_error("true or false");
    consume(1);
    return kind == 't';
  }
  Result<std::uint64_t> read_u64() { return read_unsigned<std::uint64_t>("an unsigned 64-bit integer"); }
  Result<std::uint32_t> read_u32() { return read_unsigned<std::uint32_t>("an unsigned 32-bit integer"); }
  Result<std::uint16_t> read_u16() { return read_unsigned<std::uint16_t>("an unsigned 16-bit integer"); }
  Result<std::int32_t> read_i32() { return read_signed<std::int32_t>("a signed 32-bit integer"); }
  Result<std::int64_t> read_i64() { return read_signed<std::int64_t>("a signed 64-bit integer"); }
  // Any number; an integer becomes the nearest double.
  Result<double> read_f64() {
    double value;
    switch (type()) {
      case 'l':
        value = static_cast<double>(static_cast<std::int64_t>(value_word()));
        break;
      case 'u':
        value = static_cast<double>(value_word());
        break;
      case 'd':
        value = std::bit_cast<double>(value_word());
        break;
      default:
        return kind_error("a number");
    }
    consume(2);
    return value;
  }
  // Any value as a tree, object members in text order.
  Result<nlohmann::ordered_json> read_any();
  // Consumes a null and answers true; anything else is left in place.
  bool read_null() {
    if (type() != 'n') return false;
    consume(1);
    return true;
  }
  // Consumes one value of any shape (a member name alone, where one stands next).
  void skip();

  // "<what> at line L, column C" at the position of the next token (or of the last one read).
  Error error(std::string_view what) const;
  // The same at the position of the token read last (a member name, a closing brace).
  Error error_at_previous(std::string_view what) const;
  // The member name most recently read; kind errors name it. Readers of nested values put the
  // outer name back when they are done.
  std::string_view current_key() const { return m_key; }
  void set_current_key(std::string_view key) { m_key = key; }

  // The tape and the bytes its strings live in (base/detail/JsonTape.h).
  struct Tape;

 private:
  // The tape is simdjson's layout: a word per token (two for a number: the kind, then the
  // value), the kind's character in the top byte. "{" and "[" hold the count of their values
  // in bits 32 to 55 and the index after their closing word in the low 32 bits; a string holds
  // the offset of its 32-bit length, then its bytes, in the strings. A root word stands first
  // and last.
  JsonReader(std::string_view text, std::shared_ptr<const Tape> tape);
  char type() const { return static_cast<char>(m_words[m_next] >> 56); }
  std::string_view string_at(std::size_t index) const {
    const std::uint8_t* at = m_strings + (m_words[index] & 0x00FFFFFFFFFFFFFF);
    std::uint32_t size;
    std::memcpy(&size, at, sizeof size);
    return std::string_view(reinterpret_cast<const char*>(at + sizeof size), size);
  }
  std::uint64_t value_word() const { return m_words[m_next + 1]; }
  // After a whole value: a member name comes next inside an object.
  void consume(std::size_t words) {
    m_previous = m_next;
    m_next += words;
    m_at_name = m_in_object[m_depth];
  }
  void enter(bool object) {
    m_previous = m_next++;
    m_in_object[++m_depth] = object;
    m_at_name = object;
  }
  void leave() {
    m_previous = m_next++;
    --m_depth;
    m_at_name = m_in_object[m_depth];
  }

  // `tracked`: the tape with positions and number texts for this text, or null when there is
  // none (then an error names the start).
  Error error_at_word(const Tape* tracked, std::size_t index, std::string_view what) const;
  std::string describe(const Tape* tracked) const;
  Error kind_error(std::string_view expected) const;
  template <class Int>
  Result<Int> read_unsigned(std::string_view kind_name) {
    // 'u' words hold integers above the signed range, 'l' words the rest (negative ones too).
    const char kind = type();
    if (kind != 'u' && kind != 'l') return kind_error(kind_name);
    const std::uint64_t value = value_word();
    if ((kind == 'l' && static_cast<std::int64_t>(value) < 0) || value > std::numeric_limits<Int>::max())
      return kind_error(kind_name);
    consume(2);
    return static_cast<Int>(value);
  }
  template <class Int>
  Result<Int> read_signed(std::string_view kind_name) {
    // Only 'l' words hold integers in the signed range.
    if (type() != 'l') return kind_error(kind_name);
    const auto value = static_cast<std::int64_t>(value_word());
    if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max())
      return kind_error(kind_name);
    consume(2);
    return static_cast<Int>(value);
  }
  nlohmann::ordered_json build_any();

  std::string_view m_text;
  std::shared_ptr<const Tape> m_storage;
  const std::uint64_t* m_words = nullptr;
  const std::uint8_t* m_strings = nullptr;
  std::size_t m_next = 1;      // the word of the next token
  std::size_t m_previous = 1;  // the word of the token read last
  std::size_t m_depth = 0;     // open objects and arrays
  bool m_at_name = false;      // a member name comes next
  std::bitset<kMaxJsonDepth + 1> m_in_object;  // by depth: inside an object, not an array
  std::string_view m_key;
};

}  // namespace lumo::base
