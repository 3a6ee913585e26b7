#include "base/detail/JsonTape.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

namespace lumo::base::detail {

namespace {

// An input iterator over the text that publishes how far the parser has read. nlohmann's lexer
// takes one byte at a time through it, so when a SAX callback runs, `*m_last` is the offset of
// the last byte read: the token's end (one byte further for numbers, which need a look-ahead).
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char* base, std::size_t* last) : m_p(p), m_base(base), m_last(last) {}
  reference operator*() const {
    *m_last = static_cast<std::size_t>(m_p - m_base);
    return *m_p;
  }
  TrackingIterator& operator++() {
    ++m_p;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto old = *this;
    ++m_p;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return m_p == other.m_p; }

 private:
  const char* m_p;
  const char* m_base;
  std::size_t* m_last;
};

// Writes the tape as simdjson does, word for word, with each token's position beside it.
class TapeSink {
 public:
  using json = nlohmann::json;
  TapeSink(std::size_t* last, JsonReader::Tape& tape) : m_last(last), m_tape(tape) { word('r', 0); }

  bool null() {
    value_starts();
    word('n', 0);
    return true;
  }
  bool boolean(bool value) {
    value_starts();
    word(value ? 't' : 'f', 0);
    return true;
  }
  bool number_integer(json::number_integer_t value) {
    // Only texts with a leading minus arrive here; "-0" is the integer 0.
    value_starts();
    word('l', 0);
    word_bits(value);
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    value_starts();
    // simdjson keeps an integer that fits in 63 bits as signed.
    word(value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 'l' : 'u', 0);
    word_bits(value);
    return true;
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    value_starts();
    m_tape.number_texts.emplace_back(word('d', 0), text);
    word_bits(value);
    return true;
  }
  bool string(json::string_t& value) {
    value_starts();
    text(value);
    return true;
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the JSON format
  bool key(json::string_t& value) {
    ++m_open.back().count;
    text(value);
    return true;
  }
  bool start_object(std::size_t) { return open('{'); }
  bool end_object() { return close('}'); }
  bool start_array(std::size_t) { return open('['); }
  bool end_array() { return close(']'); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // A whole value followed by more text reads better as what it is.
    if (m_open.empty() && m_tape.own_words.size() > 1)
      m_error = "trailing characters";
    else
      m_error = parse_error_reason(ex.what());
    m_error_offset = *m_last;
    return false;
  }

  // The closing root word; the first one holds the length of the tape. The closing word stands
  // where the value ended.
  void finish() {
    const std::size_t last = m_tape.positions.back();
    word('r', 0);
    m_tape.positions.back() = last;
    m_tape.own_words[0] |= m_tape.own_words.size();
  }

  const std::optional<std::string>& error() const { return m_error; }
  std::size_t error_offset() const { return m_error_offset; }

 private:
  struct Open {
    std::size_t begin;
    std::uint64_t count;  // values of an array, members of an object
    bool array;
  };

  std::size_t word(char type, std::uint64_t payload) {
    m_tape.own_words.push_back(static_cast<std::uint64_t>(static_cast<unsigned char>(type)) << 56 | payload);
    m_tape.positions.push_back(*m_last);
    return m_tape.own_words.size() - 1;
  }
  template <class T>
  void word_bits(T value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    m_tape.own_words.push_back(bits);
    m_tape.positions.push_back(*m_last);
  }
  void text(std::string_view value) {
    std::vector<std::uint8_t>& strings = m_tape.own_strings;
    const std::size_t offset = strings.size();
    const auto size = static_cast<std::uint32_t>(value.size());
    strings.resize(offset + sizeof size + value.size() + 1);
    std::memcpy(strings.data() + offset, &size, sizeof size);
    std::memcpy(strings.data() + offset + sizeof size, value.data(), value.size());
    word('"', offset);
  }
  void value_starts() {
    if (!m_open.empty() && m_open.back().array) ++m_open.back().count;
  }
  bool open(char type) {
    if (m_open.size() >= kMaxJsonDepth) {
      m_error = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
      m_error_offset = *m_last;
      return false;
    }
    value_starts();
    m_open.push_back({word(type, 0), 0, type == '['});
    return true;
  }
  bool close(char type) {
    const Open open = m_open.back();
    m_open.pop_back();
    const std::uint64_t after = m_tape.own_words.size() + 1;
    m_tape.own_words[open.begin] |= std::min<std::uint64_t>(open.count, 0xFFFFFF) << 32 | after;
    word(type, open.begin);
    return true;
  }

  std::size_t* m_last;
  JsonReader::Tape& m_tape;
  std::vector<Open> m_open;
  std::optional<std::string> m_error;
  std::size_t m_error_offset = 0;
};

struct Position {
  std::size_t line;
  std::size_t column;
};

Position position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + 1};
}

}  // namespace

std::string parse_error_reason(std::string_view what) {
  // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 5:
  // <reason>"; keep the reason, the position is given in our own form.
  if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  // nlohmann quotes the bytes it stopped at ("...; last read: '<bytes>'; expected ..."); they
  // can be a secret (a key in an account list or the vault), and the position says where to
  // look anyway.
  std::string reason(what);
  if (auto quote = reason.find("; last read: "); quote != std::string::npos) {
    auto expected = reason.rfind("'; expected ");
    std::string tail = expected != std::string::npos && expected > quote ? reason.substr(expected + 1) : "";
    reason = reason.substr(0, quote) + tail;
  }
  return reason;
}

Error error_at_offset(std::string_view text, std::size_t offset, std::string_view what) {
  const Position pos = position_of(text, offset);
  return Error(fmt::format("{} at line {}, column {}", what, pos.line, pos.column), ErrorKind::InvalidData);
}

Result<std::shared_ptr<const JsonReader::Tape>> tracked_json_tape(std::string_view text) {
  auto tape = std::make_shared<JsonReader::Tape>();
  std::size_t last = 0;
  TapeSink sink(&last, *tape);
  TrackingIterator first(text.data(), text.data(), &last);
  TrackingIterator end(text.data() + text.size(), text.data(), &last);
  bool ok = nlohmann::json::sax_parse(first, end, &sink, nlohmann::json::input_format_t::json, true);
  if (!ok || sink.error())
    return error_at_offset(text, sink.error_offset(), sink.error().value_or("the JSON text could not be read"));
  sink.finish();
  tape->words = tape->own_words.data();
  tape->strings = tape->own_strings.data();
  return std::shared_ptr<const JsonReader::Tape>(std::move(tape));
}

}  // namespace lumo::base::detail
