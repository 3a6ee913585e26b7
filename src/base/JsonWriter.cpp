/*
 * Builds JSON text by appending to one string, while a stack of counts, one per open container,
 * decides where commas, line breaks and indents go. Values and keys pass through before_value
 * first, so separators are settled in one place. Names and strings share one escaping routine,
 * which jumps over runs of plain bytes and reports whether it had to mend the UTF-8. Callers must
 * pair each begin with its end and, inside an object, give a key before each value.
 */
#include "base/JsonWriter.h"

#include "base/Text.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumo::base {

namespace {

// Appends `text` as a JSON string literal; true when it was not valid UTF-8 and was repaired.
bool append_string_literal(std::string& out, std::string_view text);

}  // namespace

JsonWriter::JsonWriter(JsonStyle style) : m_style(style) { m_out.reserve(128); }

// The count stack starts empty, so the first value follows `start` directly, with no comma or line
// break.
JsonWriter::JsonWriter(JsonStyle style, std::string start) : m_style(style), m_out(std::move(start)) {
  m_out.reserve(m_out.size() + 128);
}

void JsonWriter::newline_indent(std::size_t depth) {
  m_out.push_back('\n');
  m_out.append(depth * 2, ' ');
}

// A value right after its key was already counted and separated by key(), so it only clears the
// flag. Otherwise the count before the increment decides the comma: the first element sees 0 and
// gets none, the second sees 1 and gets one. At the top level nothing is added.
void JsonWriter::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_counts.empty()) return;
  if (m_counts.back()++ > 0) m_out.push_back(',');
  if (m_style == JsonStyle::Pretty) newline_indent(m_counts.size());
}

void JsonWriter::key(std::string_view name) {
  before_value();
  m_repaired |= append_string_literal(m_out, name);
  m_out.append(m_style == JsonStyle::Pretty ? ": " : ":");
  m_after_key = true;
}

void JsonWriter::begin_object() {
  before_value();
  m_out.push_back('{');
  m_counts.push_back(0);
}

void JsonWriter::end_object() {
  // Needs an open container. The count is popped before indenting so that the bracket lines up
  // with the line that opened it: closing a non-empty object at depth 2 indents by 2 spaces, not
  // 4.
  std::size_t count = m_counts.back();
  m_counts.pop_back();
  if (count > 0 && m_style == JsonStyle::Pretty) newline_indent(m_counts.size());
  m_out.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  m_out.push_back('[');
  m_counts.push_back(0);
}

void JsonWriter::end_array() {
  std::size_t count = m_counts.back();
  m_counts.pop_back();
  if (count > 0 && m_style == JsonStyle::Pretty) newline_indent(m_counts.size());
  m_out.push_back(']');
}

void JsonWriter::string(std::string_view text) {
  before_value();
  m_repaired |= append_string_literal(m_out, text);
}

void JsonWriter::boolean(bool value) {
  before_value();
  m_out.append(value ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  m_out.append("null");
}

void JsonWriter::number(std::uint64_t value) {
  before_value();
  char buffer[24];
  // A 64-bit integer takes at most 20 characters, so it always fits and the error code is not
  // looked at.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  m_out.append(buffer, end);
}

void JsonWriter::number(std::int64_t value) {
  before_value();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  m_out.append(buffer, end);
}

void JsonWriter::number(double value) {
  // null() makes its own before_value call, so this has to return ahead of the one below; two
  // calls would count the value twice.
  if (!std::isfinite(value)) return null();
  before_value();
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  m_out.append(text);
  // to_chars writes 3.0 as "3", which becomes "3.0" so that it still reads as a floating-point
  // number; "0.5" and "1e+30" already do.
  if (text.find_first_of(".e") == std::string_view::npos) m_out.append(".0");
}

void JsonWriter::value(const nlohmann::ordered_json& value) {
  using Json = nlohmann::ordered_json;
  // Without recursion, so that no tree can exhaust the stack: one entry per open container.
  struct Open {
    Json::const_iterator next;
    Json::const_iterator end;
    bool object;
  };
  std::vector<Open> open;
  // The value to write next; null means the innermost open container is to be stepped on or
  // closed.
  const Json* item = &value;
  while (true) {
    if (item) {
      switch (item->type()) {
        case Json::value_t::object:
          begin_object();
          open.push_back({item->cbegin(), item->cend(), true});
          break;
        case Json::value_t::array:
          begin_array();
          open.push_back({item->cbegin(), item->cend(), false});
          break;
        case Json::value_t::string:
          string(item->get_ref<const std::string&>());
          break;
        case Json::value_t::boolean:
          boolean(item->get<bool>());
          break;
        case Json::value_t::number_unsigned:
          number(item->get<std::uint64_t>());
          break;
        case Json::value_t::number_integer:
          number(item->get<std::int64_t>());
          break;
        case Json::value_t::number_float:
          number(item->get<double>());
          break;
        default:
          // JSON null lands here, and so do binary and discarded values, which have no JSON form.
          null();
          break;
      }
      item = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    if (top.next == top.end) {
      if (top.object)
        end_object();
      else
        end_array();
      open.pop_back();
      continue;
    }
    if (top.object) key(top.next.key());
    item = &*top.next;
    // Stepped on before the item is written, because writing a container pushes onto `open` and
    // may move its storage, leaving `top` dangling. `item` points into the tree, so it stays good.
    ++top.next;
  }
}

void append_json_string(std::string& out, std::string_view text) {
  (void)append_string_literal(out, text);  // whether it mended bad UTF-8 is not needed here
}

namespace {

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// The first byte at or after `pos` that a JSON string must escape (the end when none), 16 bytes a
// step where the processor allows, else eight: reply text is mostly long runs with nothing to
// escape, and it goes through here on every chunk an agent streams.
std::size_t skip_unescaped(std::string_view text, std::size_t pos) {
  const char* s = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i controls = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; pos + 16 <= n; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    // An unsigned byte equals its minimum with 0x1F just when it is 0x1F or less. A signed compare
    // would also catch the bytes from 0x80 up, which belong to multi-byte characters.
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, controls), v),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(hits);
    // Bit k of the mask stands for byte k, so the lowest set bit is the first hit: a mask of
    // 0b1000 gives pos + 3.
    if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  for (; pos + 8 <= n; pos += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, s + pos, 8);
    // A borrow out of a real hit can also flag the byte above it, so the test tells only that the
    // word holds a hit; the byte loop below finds which byte it is.
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    if ((below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0) break;
  }
#endif
  while (pos < n && !needs_escape(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos;
}

bool append_string_literal(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Declared outside the branch because `text` becomes a view of it and is read until the end.
  std::string repaired;
  const bool valid = is_valid_utf8(text);
  if (!valid) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  // For a"b the scan stops at 1: a is copied, the escaped quote is appended and `run` becomes 2,
  // so the append after the loop copies b.
  for (std::size_t i = 0; (i = skip_unescaped(text, i)) < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
  return !valid;
}

}  // namespace

}  // namespace lumo::base
