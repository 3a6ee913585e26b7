#include "base/JsonReader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <limits>

namespace lumo::base {

namespace {

using Token = JsonReader::Token;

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

std::string at_position(std::string_view what, Position pos) {
  return fmt::format("{} at line {}, column {}", what, pos.line, pos.column);
}

class TokenSink {
 public:
  using json = nlohmann::json;
  TokenSink(std::size_t* last, std::vector<Token>& tokens, std::string& arena)
      : m_last(last), m_tokens(tokens), m_arena(arena) {}

  bool null() { return push(JsonToken::Null); }
  bool boolean(bool value) { return push(value ? JsonToken::True : JsonToken::False); }
  bool number_integer(json::number_integer_t value) {
    // Only texts with a leading minus arrive here; "-0" is the integer 0.
    if (value >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(value));
    Token& token = push_token(JsonToken::Negative);
    token.i = value;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Token& token = push_token(JsonToken::Unsigned);
    token.u = value;
    return true;
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    Token& token = push_token(JsonToken::Number, text);
    token.d = value;
    return true;
  }
  bool string(json::string_t& value) {
    push_token(JsonToken::String, value);
    return true;
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the JSON format
  bool key(json::string_t& value) {
    push_token(JsonToken::Key, value);
    return true;
  }
  bool start_object(std::size_t) { return open(JsonToken::BeginObject); }
  bool end_object() { return close(JsonToken::EndObject); }
  bool start_array(std::size_t) { return open(JsonToken::BeginArray); }
  bool end_array() { return close(JsonToken::EndArray); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 5:
    // <reason>"; keep the reason and give the position in our own form.
    std::string_view what = ex.what();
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
    // A whole value followed by more text reads better as what it is.
    if (m_open.empty() && !m_tokens.empty())
      m_error = "trailing characters";
    else
      m_error = std::move(reason);
    m_error_offset = *m_last;
    return false;
  }

  const std::optional<std::string>& error() const { return m_error; }
  std::size_t error_offset() const { return m_error_offset; }

 private:
  Token& push_token(JsonToken kind, std::string_view text = {}) {
    Token& token = m_tokens.emplace_back();
    token.kind = kind;
    token.pos = *m_last;
    token.text_off = m_arena.size();
    token.text_len = static_cast<std::uint32_t>(text.size());
    token.u = 0;
    m_arena.append(text);
    return token;
  }
  bool push(JsonToken kind) {
    push_token(kind);
    return true;
  }
  bool open(JsonToken kind) {
    if (m_open.size() >= kMaxJsonDepth) {
      m_error = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
      m_error_offset = *m_last;
      return false;
    }
    m_open.push_back(m_tokens.size());
    push_token(kind);
    return true;
  }
  bool close(JsonToken kind) {
    std::size_t begin = m_open.back();
    m_open.pop_back();
    m_tokens[begin].u = m_tokens.size();
    push_token(kind);
    return true;
  }

  std::size_t* m_last;
  std::vector<Token>& m_tokens;
  std::string& m_arena;
  std::vector<std::size_t> m_open;
  std::optional<std::string> m_error;
  std::size_t m_error_offset = 0;
};

}  // namespace

JsonReader::JsonReader(std::string_view text, std::vector<Token> tokens, std::string arena)
    : m_text(text), m_tokens(std::move(tokens)), m_arena(std::move(arena)) {}

Result<JsonReader> JsonReader::open(std::string_view text) {
  // nlohmann skips a byte-order mark silently; a record file must not start with one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Error(at_position("a byte-order mark is not JSON", {1, 1}), ErrorKind::InvalidData);
  // nlohmann takes a NUL byte for the end of the input, so a value followed by a NUL and then
  // anything at all would read as that value alone.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Error(at_position("a NUL byte is not JSON", position_of(text, nul)), ErrorKind::InvalidData);

  std::vector<Token> tokens;
  std::string arena;
  // Typical records hold about one token per 12 bytes; reserve to avoid regrowth in the common case.
  tokens.reserve(text.size() / 12 + 8);
  std::size_t last = 0;
  TokenSink sink(&last, tokens, arena);
  TrackingIterator first(text.data(), text.data(), &last);
  TrackingIterator end(text.data() + text.size(), text.data(), &last);
  bool ok = nlohmann::json::sax_parse(first, end, &sink, nlohmann::json::input_format_t::json, true);
  if (!ok || sink.error()) {
    std::string what = sink.error().value_or("the JSON text could not be read");
    return Error(at_position(what, position_of(text, sink.error_offset())), ErrorKind::InvalidData);
  }
  return JsonReader(text, std::move(tokens), std::move(arena));
}

const Token& JsonReader::current() const {
  static const Token kEnd{JsonToken::End, 0, 0, 0, {0}};
  return m_next < m_tokens.size() ? m_tokens[m_next] : kEnd;
}

JsonToken JsonReader::peek() const {
  return current().kind;
}

std::string_view JsonReader::text_of(const Token& token) const {
  return std::string_view(m_arena).substr(token.text_off, token.text_len);
}

Error JsonReader::error_at_token(std::size_t index, std::string_view what) const {
  std::size_t offset = 0;
  if (index < m_tokens.size())
    offset = m_tokens[index].pos;
  else if (!m_tokens.empty())
    offset = m_tokens.back().pos;
  return Error(at_position(what, position_of(m_text, offset)), ErrorKind::InvalidData);
}

Error JsonReader::error(std::string_view what) const {
  return error_at_token(m_next, what);
}

Error JsonReader::error_at_previous(std::string_view what) const {
  return error_at_token(m_next == 0 ? 0 : m_next - 1, what);
}

std::string JsonReader::describe(const Token& token) const {
  switch (token.kind) {
    case JsonToken::BeginObject:
      return "an object";
    case JsonToken::BeginArray:
      return "an array";
    case JsonToken::String:
      return "a string";
    case JsonToken::Unsigned:
      return std::to_string(token.u);
    case JsonToken::Negative:
      return std::to_string(token.i);
    case JsonToken::Number:
      return std::string(text_of(token));
    case JsonToken::True:
      return "true";
    case JsonToken::False:
      return "false";
    case JsonToken::Null:
      return "null";
    case JsonToken::Key:
    case JsonToken::EndObject:
    case JsonToken::EndArray:
    case JsonToken::End:
      break;
  }
  return "the end of the value";
}

Error JsonReader::kind_error(std::string_view expected) const {
  std::string what = fmt::format("expected {}, found {}", expected, describe(current()));
  if (!m_key.empty()) what = fmt::format("\"{}\": {}", m_key, what);
  return error(what);
}

Result<void> JsonReader::begin_object() {
  if (peek() != JsonToken::BeginObject) return kind_error("an object");
  ++m_next;
  return {};
}

std::optional<std::string_view> JsonReader::next_member() {
  const Token& token = current();
  if (token.kind == JsonToken::Key) {
    m_key = text_of(token);
    ++m_next;
    return m_key;
  }
  if (token.kind == JsonToken::EndObject) ++m_next;
  return std::nullopt;
}

Result<void> JsonReader::begin_array() {
  if (peek() != JsonToken::BeginArray) return kind_error("an array");
  ++m_next;
  return {};
}

bool JsonReader::next_element() {
  if (peek() == JsonToken::EndArray) {
    ++m_next;
    return false;
  }
  return peek() != JsonToken::End;
}

Result<std::string> JsonReader::read_text() {
  const Token& token = current();
  if (token.kind != JsonToken::String) return kind_error("a string");
  ++m_next;
  return std::string(text_of(token));
}

Result<bool> JsonReader::read_bool() {
  JsonToken kind = peek();
  if (kind != JsonToken::True && kind != JsonToken::False) return kind_error("true or false");
  ++m_next;
  return kind == JsonToken::True;
}

Result<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view kind_name) {
  const Token& token = current();
  if (token.kind != JsonToken::Unsigned || token.u > max) return kind_error(kind_name);
  ++m_next;
  return token.u;
}

Result<std::int64_t> JsonReader::read_signed(std::int64_t min, std::int64_t max, std::string_view kind_name) {
  const Token& token = current();
  std::int64_t value;
  if (token.kind == JsonToken::Negative)
    value = token.i;
  else if (token.kind == JsonToken::Unsigned && token.u <= static_cast<std::uint64_t>(max))
    value = static_cast<std::int64_t>(token.u);
  else
    return kind_error(kind_name);
  if (value < min || value > max) return kind_error(kind_name);
  ++m_next;
  return value;
}

Result<std::uint64_t> JsonReader::read_u64() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
}

Result<std::uint32_t> JsonReader::read_u32() {
  return static_cast<std::uint32_t>(
      TRY(read_unsigned(std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer")));
}

Result<std::uint16_t> JsonReader::read_u16() {
  return static_cast<std::uint16_t>(
      TRY(read_unsigned(std::numeric_limits<std::uint16_t>::max(), "an unsigned 16-bit integer")));
}

Result<std::int32_t> JsonReader::read_i32() {
  return static_cast<std::int32_t>(
      TRY(read_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                      "a signed 32-bit integer")));
}

Result<std::int64_t> JsonReader::read_i64() {
  return read_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     "a signed 64-bit integer");
}

Result<double> JsonReader::read_f64() {
  const Token& token = current();
  double value;
  switch (token.kind) {
    case JsonToken::Unsigned:
      value = static_cast<double>(token.u);
      break;
    case JsonToken::Negative:
      value = static_cast<double>(token.i);
      break;
    case JsonToken::Number:
      value = token.d;
      break;
    default:
      return kind_error("a number");
  }
  ++m_next;
  return value;
}

bool JsonReader::read_null() {
  if (peek() != JsonToken::Null) return false;
  ++m_next;
  return true;
}

void JsonReader::skip() {
  const Token& token = current();
  switch (token.kind) {
    case JsonToken::BeginObject:
    case JsonToken::BeginArray:
      m_next = token.u + 1;
      break;
    case JsonToken::End:
    case JsonToken::EndObject:
    case JsonToken::EndArray:
      break;
    default:
      ++m_next;
      break;
  }
}

nlohmann::ordered_json JsonReader::build_any() {
  // Depth is bounded by kMaxJsonDepth, so plain recursion is safe here.
  const Token& token = current();
  ++m_next;
  switch (token.kind) {
    case JsonToken::BeginObject: {
      auto object = nlohmann::ordered_json::object();
      while (peek() == JsonToken::Key) {
        std::string name(text_of(current()));
        ++m_next;
        object[name] = build_any();
      }
      ++m_next;  // "}"
      return object;
    }
    case JsonToken::BeginArray: {
      auto array = nlohmann::ordered_json::array();
      while (peek() != JsonToken::EndArray && peek() != JsonToken::End)
        array.push_back(build_any());
      ++m_next;  // "]"
      return array;
    }
    case JsonToken::String:
      return std::string(text_of(token));
    case JsonToken::Unsigned:
      return token.u;
    case JsonToken::Negative:
      return token.i;
    case JsonToken::Number:
      return token.d;
    case JsonToken::True:
      return true;
    case JsonToken::False:
      return false;
    default:
      return nullptr;
  }
}

Result<nlohmann::ordered_json> JsonReader::read_any() {
  switch (peek()) {
    case JsonToken::Key:
    case JsonToken::EndObject:
    case JsonToken::EndArray:
    case JsonToken::End:
      return kind_error("a value");
    default:
      return build_any();
  }
}

}  // namespace lumo::base
