#include "base/JsonSkim.h"

#include "base/Text.h"
#include "base/detail/JsonStringBlocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumo::base {

namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skip_ws(const char* p, const char* end) {
  while (p < end && is_ws(*p))
    ++p;
  return p;
}

using detail::read_hex4;

using detail::utf8_sequence_length;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Marks (with its high bit) the first byte of the word that is a quote, a backslash, a control
// character or not ASCII. Bytes after a marked one may be marked falsely; the first mark is
// exact, which is all the scan uses.
std::uint64_t special_bytes(std::uint64_t v) {
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t control = (v - kOnes * 0x20) & ~v & kHighs;
  return control | has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | (v & kHighs);
}

// The escapes of one character after a backslash ("\\u" needs more and is not among them).
constexpr std::array<bool, 256> kSimpleEscapes = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("\"\\/bfnrt"))
    table[c] = true;
  return table;
}();

// Moves p to the first byte from p on that needs a closer look inside a string: a quote, a
// control character, a byte from 0x80 on, or a backslash not followed by a one-character escape
// in the same block. One-character escapes are passed over in place (and noted in `escaped`),
// since code in agents' files holds one every few dozen bytes.
const char* skip_plain_string_bytes(const char* p, const char* end, bool* escaped) {
#if defined(__SSE2__)
  // Sixteen bytes at a time. A signed comparison with 0x20 catches both the control characters
  // and every byte from 0x80 (negative as signed).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, space));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(marks));
    while (mask != 0) {
      const int i = std::countr_zero(mask);
      if (p[i] != '\\' || i == 15 || !kSimpleEscapes[static_cast<unsigned char>(p[i + 1])]) return p + i;
      if (escaped) *escaped = true;
      // Passes the backslash and the escaped byte, which may itself be marked.
      mask &= ~((2u << (i + 1)) - 1);
    }
    p += 16;
  }
#else
  (void)escaped;
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t marks = special_bytes(word);
      if (marks != 0) return p + std::countr_zero(marks) / 8;
      p += 8;
    }
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return p;
}

#if defined(__SSE2__)
// The first byte of the 32 at p that a string's scan must look at (a quote, a backslash, a
// control character, a byte from 0x80 on), as its offset; 32 when there is none.
inline int first_mark_of_32(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  auto marks = [&](const __m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), _mm_cmplt_epi8(bytes, space))));
  };
  const unsigned low = marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const unsigned high = marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  return std::countr_zero(low | (high << 16) | (std::uint64_t{1} << 32));
}
#endif

// Scans the string whose opening quote is at p; returns the position after its closing quote,
// or nullptr when it is not a valid JSON string.
[[gnu::noinline]] const char* scan_string_body(const char* p, const char* end, bool* escaped) {
  ++p;
  while (true) {
#if defined(__SSE2__)
    // A look at the next 32 bytes first: keys and most short values end there, and in text
    // outside ASCII the next such character is rarely further off. The blocks below are for
    // long stretches, and for escapes, which code holds every few dozen bytes.
    if (end - p >= 32) {
      const int first = first_mark_of_32(p);
      if (first < 32) {
        const auto c = static_cast<unsigned char>(p[first]);
        if (c == '"') return p + first + 1;
        if (c >= 0x80) {
          const std::size_t length = utf8_sequence_length(p + first, end);
          if (length == 0) return nullptr;
          p += first + length;
          continue;
        }
      }
    }
    const detail::StringBlockScan blocks = detail::scan_string_blocks(p, end, escaped);
    if (blocks.closed) return blocks.pos;
    p = blocks.pos;
#endif
    p = skip_plain_string_bytes(p, end, escaped);
    if (p >= end) return nullptr;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < 0x20) return nullptr;
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(p, end);
      if (length == 0) return nullptr;
      p += length;
      continue;
    }
    // A backslash.
    if (escaped) *escaped = true;
    if (end - p < 2) return nullptr;
    const char e = p[1];
    if (kSimpleEscapes[static_cast<unsigned char>(e)]) {
      p += 2;
      continue;
    }
    if (e != 'u' || end - p < 6) return nullptr;
    const int unit = read_hex4(p + 2);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return nullptr;
    p += 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one.
      if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return nullptr;
      const int low = read_hex4(p + 2);
      if (low < 0xDC00 || low > 0xDFFF) return nullptr;
      p += 6;
    }
  }
}

// The same, with the short plain string (most keys and many values: no escape, nothing outside
// ASCII) told where it is scanned, without a call.
[[gnu::always_inline]] inline const char* scan_string(const char* p, const char* end,
                                                      bool* escaped = nullptr) {
#if defined(__SSE2__)
  if (end - p >= 33) {
    const int first = first_mark_of_32(p + 1);
    if (first < 32 && p[1 + first] == '"') return p + first + 2;
  }
#endif
  return scan_string_body(p, end, escaped);
}

const char* scan_digits(const char* p, const char* end) {
  while (p < end && is_ascii_digit(*p))
    ++p;
  return p;
}

// Whether the number text (valid syntax) is beyond the range of a double: parsers refuse such a
// number rather than make it infinite. Most numbers are decided by their order of magnitude
// alone; only those close to the limit are converted.
bool number_overflows(const char* start, const char* end) {
  const char* p = start;
  if (*p == '-') ++p;
  const char* integer = p;
  p = std::find_if_not(p, end, is_ascii_digit);
  const char* integer_end = p;
  const char* fraction = p;
  const char* fraction_end = p;
  if (p < end && *p == '.') {
    fraction = ++p;
    p = std::find_if_not(p, end, is_ascii_digit);
    fraction_end = p;
  }
  std::int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end && is_ascii_digit(*p); ++p)
      exponent = std::min<std::int64_t>(exponent * 10 + (*p - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // The power of ten of the first significant digit.
  std::int64_t order = 0;
  if (!(integer_end - integer == 1 && *integer == '0')) {
    order = (integer_end - integer) - 1 + exponent;
  } else {
    const char* first = std::find_if(fraction, fraction_end, [](char c) { return c != '0'; });
    if (first == fraction_end) return false;  // zero
    order = -(first - fraction) - 1 + exponent;
  }
  if (order < 308) return false;
  if (order > 308) return true;
  double value = 0;
  const auto [ptr, error] = std::from_chars(start, end, value);
  return error == std::errc::result_out_of_range || !std::isfinite(value);
}

const char* scan_number(const char* p, const char* end) {
  const char* start = p;
  if (*p == '-') ++p;
  if (p >= end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    p = scan_digits(p, end);
  } else {
    return nullptr;
  }
  bool simple = true;  // an integer of few digits can't overflow
  if (p < end && *p == '.') {
    ++p;
    const char* digits = p;
    p = scan_digits(p, end);
    if (p == digits) return nullptr;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    simple = false;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    p = scan_digits(p, end);
    if (p == digits) return nullptr;
  }
  if ((!simple || p - start > 300) && number_overflows(start, p)) return nullptr;
  return p;
}

const char* scan_literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
    return nullptr;
  return p + word.size();
}

// Which containers are open, innermost last: a set bit for an object. The first 64 levels live in
// one word, so the usual shallow text allocates nothing.
class OpenContainers {
 public:
  void push(bool object) {
    std::uint64_t& word = word_at(m_depth);
    const std::uint64_t bit = std::uint64_t{1} << (m_depth % 64);
    word = object ? (word | bit) : (word & ~bit);
    ++m_depth;
  }
  void pop() { --m_depth; }
  bool empty() const { return m_depth == 0; }
  bool top_is_object() const {
    const std::size_t index = m_depth - 1;
    const std::uint64_t word = index < 64 ? m_first : m_more[index / 64 - 1];
    return (word >> (index % 64)) & 1;
  }

 private:
  std::uint64_t& word_at(std::size_t index) {
    if (index < 64) return m_first;
    const std::size_t more = index / 64 - 1;
    if (more >= m_more.size()) m_more.resize(more + 1);
    return m_more[more];
  }

  std::uint64_t m_first = 0;
  std::vector<std::uint64_t> m_more;
  std::size_t m_depth = 0;
};

// Scans a member's key and colon at p (after white space); returns the position of its value
// (after white space) or nullptr.
const char* scan_key_and_colon(const char* p, const char* end) {
  if (p >= end || *p != '"') return nullptr;
  p = scan_string(p, end);
  if (!p) return nullptr;
  p = skip_ws(p, end);
  if (p >= end || *p != ':') return nullptr;
  return skip_ws(p + 1, end);
}

// Scans one value starting at p (no white space before it); returns the position after it, or
// nullptr when it is not valid. Iterative, so any depth of nesting is fine.
const char* scan_value(const char* p, const char* end) {
  OpenContainers open;
  while (true) {
    if (p >= end) return nullptr;
    // One value at p.
    switch (*p) {
      case '{':
        p = skip_ws(p + 1, end);
        if (p < end && *p == '}') {
          ++p;
          break;
        }
        open.push(true);
        p = scan_key_and_colon(p, end);
        if (!p) return nullptr;
        continue;
      case '[':
        p = skip_ws(p + 1, end);
        if (p < end && *p == ']') {
          ++p;
          break;
        }
        open.push(false);
        continue;
      case '"':
        p = scan_string(p, end);
        break;
      case 't':
        p = scan_literal(p, end, "true");
        break;
      case 'f':
        p = scan_literal(p, end, "false");
        break;
      case 'n':
        p = scan_literal(p, end, "null");
        break;
      default:
        p = (*p == '-' || is_ascii_digit(*p)) ? scan_number(p, end) : nullptr;
        break;
    }
    if (!p) return nullptr;
    // After a value: close containers until one goes on with a further member or element.
    while (true) {
      if (open.empty()) return p;
      p = skip_ws(p, end);
      if (p >= end) return nullptr;
      const bool object = open.top_is_object();
      if (*p == ',') {
        p = skip_ws(p + 1, end);
        if (object) p = scan_key_and_colon(p, end);
        if (!p) return nullptr;
        break;
      }
      if (*p != (object ? '}' : ']')) return nullptr;
      open.pop();
      ++p;
    }
  }
}

// Walking text that was checked before: a string ends at the first quote that no backslash
// escapes, and a container where its brackets balance, so most bytes are passed by memchr. On
// any text these stay within [p, end).
const char* skip_string_checked(const char* p, const char* end) {
#if defined(__SSE2__)
  // A short string first: the closing quote within 16 bytes, with no backslash before it.
  if (end - p >= 17) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
    const auto backslashes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    if (quotes != 0 && (backslashes & ((quotes & (0u - quotes)) - 1)) == 0) return p + 1 + std::countr_zero(quotes) + 1;
  }
#endif
  const detail::StringBlockScan blocks = detail::skip_checked_string_blocks(p + 1, end);
  if (blocks.closed) return blocks.pos;
  const char* q = blocks.pos;
  while (q < end) {
    q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
    if (!q) return end;
    const char* run = q;
    while (run > p + 1 && run[-1] == '\\')
      --run;
    if ((q - run) % 2 == 0) return q + 1;
    ++q;
  }
  return end;
}

const char* skip_value_checked(const char* p, const char* end) {
  std::size_t depth = 0;
  while (p < end) {
    switch (*p) {
      case '"':
        p = skip_string_checked(p, end);
        if (depth == 0) return p;
        continue;
      case '{':
      case '[':
        ++depth;
        ++p;
        continue;
      case '}':
      case ']':
        if (depth == 0) return p;
        ++p;
        if (--depth == 0) return p;
        continue;
      default:
        if (depth == 0) {
          // A number or a literal.
          while (p < end && !is_ws(*p) && *p != ',' && *p != '}' && *p != ']')
            ++p;
          return p;
        }
        ++p;
    }
  }
  return end;
}

// Decodes the inside of a valid JSON string (between its quotes) onto `out`.
bool decode_string_body(const char* p, const char* end, std::string& out) {
  while (p < end) {
    const char* run = p;
    const void* backslash = std::memchr(p, '\\', static_cast<std::size_t>(end - p));
    p = backslash ? static_cast<const char*>(backslash) : end;
    out.append(run, p);
    if (p >= end) break;
    if (end - p < 2) return false;
    const char e = p[1];
    p += 2;
    switch (e) {
      case '"':
        out += '"';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '/':
        out += '/';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return false;
    }
    if (end - p < 4) return false;
    int unit = read_hex4(p);
    if (unit < 0) return false;
    p += 4;
    std::uint32_t code = static_cast<std::uint32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
      const int low = read_hex4(p + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      p += 6;
      code = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
             (static_cast<std::uint32_t>(low) - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return true;
}

// Whether the key (raw text with its quotes) names `name`.
bool key_is(std::string_view raw_key, bool escaped, std::string_view name) {
  const std::string_view body = raw_key.substr(1, raw_key.size() - 2);
  if (!escaped) return body == name;
  std::string decoded;
  return decode_string_body(body.data(), body.data() + body.size(), decoded) && decoded == name;
}

}  // namespace

bool json_is_valid(std::string_view text) {
  const char* end = text.data() + text.size();
  const char* p = skip_ws(text.data(), end);
  p = scan_value(p, end);
  return p && skip_ws(p, end) == end;
}

namespace {

void clear_values(std::span<std::string_view> values) {
  for (auto& value : values)
    value = {};
}

// Where a walk of an object makes an inner pick (JsonInnerPick): at the top, in the value of the
// member that is picked inside; one level down, in the array whose elements are.
enum class InnerLevel { Object, Array };

struct InnerPickAt {
  const JsonInnerPick* pick = nullptr;
  InnerLevel level = InnerLevel::Object;
};

const char* scan_inner_value(const char* p, const char* end, InnerPickAt inner);

// The index of the wanted key that the raw key (with its quotes) names, or `wanted` for none.
[[gnu::always_inline]] inline std::size_t wanted_key_index(std::string_view raw_key, bool escaped,
                                                           std::initializer_list<std::string_view> keys,
                                                           std::size_t wanted) {
  if (raw_key.size() < 2) return wanted;
  // Most keys are plain and are told from the wanted ones by their length alone.
  const std::string_view body = raw_key.substr(1, raw_key.size() - 2);
  for (std::size_t i = 0; i < wanted; ++i) {
    const std::string_view key = keys.begin()[i];
    if (escaped ? key_is(raw_key, escaped, key) : body == key) return i;
  }
  return wanted;
}

// Walks the object whose "{" is at p, keeping the values of the members asked for; returns the
// position after its "}", or nullptr when it is not a valid object (then the values are empty).
// Unchecked text may have an inner pick made on the way.
template <JsonTrust kTrust>
const char* pick_object_members(const char* p, const char* end, std::initializer_list<std::string_view> keys,
                                std::span<std::string_view> values, InnerPickAt inner = {}) {
  constexpr bool kChecked = kTrust == JsonTrust::Checked;
  const std::size_t wanted = std::min(keys.size(), values.size());
  std::size_t inner_member = wanted;
  if (inner.pick) inner_member = inner.level == InnerLevel::Object ? inner.pick->member : inner.pick->array;
  auto fail = [&]() -> const char* {
    clear_values(values);
    return nullptr;
  };
  p = skip_ws(p + 1, end);
  if (p < end && *p == '}') return p + 1;
  while (true) {
    if (p >= end || *p != '"') return fail();
    const char* key_start = p;
    bool escaped = false;
    if constexpr (kChecked) {
      p = skip_string_checked(p, end);
      escaped = std::memchr(key_start, '\\', static_cast<std::size_t>(p - key_start)) != nullptr;
    } else {
      p = scan_string(p, end, &escaped);
      if (!p) return fail();
    }
    const std::string_view raw_key(key_start, static_cast<std::size_t>(p - key_start));
    p = skip_ws(p, end);
    if (p >= end || *p != ':') return fail();
    p = skip_ws(p + 1, end);
    const std::size_t hit = wanted_key_index(raw_key, escaped, keys, wanted);
    const char* value_start = p;
    if constexpr (kChecked) {
      p = skip_value_checked(p, end);
      if (p == value_start) return fail();
    } else {
      p = hit < wanted && hit == inner_member ? scan_inner_value(p, end, inner) : scan_value(p, end);
      if (!p) return fail();
    }
    if (hit < wanted) values[hit] = std::string_view(value_start, static_cast<std::size_t>(p - value_start));
    p = skip_ws(p, end);
    if (p < end && *p == ',') {
      p = skip_ws(p + 1, end);
      continue;
    }
    if (p < end && *p == '}') return p + 1;
    return fail();
  }
}

// Checks the array whose "[" is at p, keeping the members of its first object element that the
// pick accepts; returns the position after its "]", or nullptr when it is not a valid array.
const char* pick_array_elements(const char* p, const char* end, const JsonInnerPick& pick) {
  bool found = false;
  p = skip_ws(p + 1, end);
  if (p < end && *p == ']') return p + 1;
  while (true) {
    if (p >= end) return nullptr;
    if (*p == '{' && !found) {
      clear_values(pick.element_values);
      p = pick_object_members<JsonTrust::Unchecked>(p, end, pick.element_keys, pick.element_values);
      found = p && pick.accept && pick.accept(pick.element_values);
    } else {
      p = scan_value(p, end);
    }
    if (!p) return nullptr;
    p = skip_ws(p, end);
    if (p < end && *p == ',') {
      p = skip_ws(p + 1, end);
      continue;
    }
    if (p < end && *p == ']') {
      if (!found) clear_values(pick.element_values);
      return p + 1;
    }
    return nullptr;
  }
}

// Checks the value at p of the member an inner pick looks into, making the pick when the value
// has the pick's kind; a later value of the same member replaces what an earlier one gave.
const char* scan_inner_value(const char* p, const char* end, InnerPickAt inner) {
  const JsonInnerPick& pick = *inner.pick;
  clear_values(pick.element_values);
  if (inner.level == InnerLevel::Object) {
    clear_values(pick.values);
    if (p < end && *p == '{')
      return pick_object_members<JsonTrust::Unchecked>(p, end, pick.keys, pick.values,
                                                       {&pick, InnerLevel::Array});
  } else if (p < end && *p == '[') {
    return pick_array_elements(p, end, pick);
  }
  return scan_value(p, end);
}

template <JsonTrust kTrust>
SkimResult pick_members(std::string_view text, std::initializer_list<std::string_view> keys,
                        std::span<std::string_view> values, InnerPickAt inner = {}) {
  constexpr bool kChecked = kTrust == JsonTrust::Checked;
  clear_values(values);
  const char* end = text.data() + text.size();
  const char* p = skip_ws(text.data(), end);
  if (p >= end) return SkimResult::NotJson;
  if (*p != '{') {
    if (kChecked) return SkimResult::NotObject;
    return json_is_valid(text) ? SkimResult::NotObject : SkimResult::NotJson;
  }
  p = pick_object_members<kTrust>(p, end, keys, values, inner);
  if (!p) return SkimResult::NotJson;
  if (!kChecked && skip_ws(p, end) != end) {
    clear_values(values);
    return SkimResult::NotJson;
  }
  return SkimResult::Object;
}

}  // namespace

SkimResult json_pick_members(std::string_view text, std::initializer_list<std::string_view> keys,
                             std::span<std::string_view> values, JsonTrust text_is) {
  return text_is == JsonTrust::Checked ? pick_members<JsonTrust::Checked>(text, keys, values)
                                       : pick_members<JsonTrust::Unchecked>(text, keys, values);
}

SkimResult json_pick_members(std::string_view text, std::initializer_list<std::string_view> keys,
                             std::span<std::string_view> values, const JsonInnerPick& inner) {
  clear_values(inner.values);
  clear_values(inner.element_values);
  const SkimResult result =
      pick_members<JsonTrust::Unchecked>(text, keys, values, {&inner, InnerLevel::Object});
  if (result != SkimResult::Object) {
    clear_values(inner.values);
    clear_values(inner.element_values);
  }
  return result;
}

JsonElements::JsonElements(std::string_view array_text) {
  const char* end = array_text.data() + array_text.size();
  const char* p = skip_ws(array_text.data(), end);
  if (p >= end || *p != '[') return;
  p = skip_ws(p + 1, end);
  if (p >= end || *p == ']') return;
  m_pos = p;
  m_end = end;
}

std::optional<std::string_view> JsonElements::next() {
  return next_object({}, {});
}

std::optional<std::string_view> JsonElements::next_object(std::initializer_list<std::string_view> keys,
                                                          std::span<std::string_view> values) {
  for (auto& value : values)
    value = {};
  // A text cut after "[" or "," leaves no element to look at.
  if (!m_pos || m_pos >= m_end) return std::nullopt;
  const char* start = m_pos;
  m_pos = nullptr;
  // An object's members are taken on the way, so that a large element is walked once.
  const char* after = *start == '{' ? pick_object_members<JsonTrust::Checked>(start, m_end, keys, values)
                                    : skip_value_checked(start, m_end);
  if (!after || after == start) return std::nullopt;
  const char* p = skip_ws(after, m_end);
  if (p < m_end && *p == ',') m_pos = skip_ws(p + 1, m_end);
  return std::string_view(start, static_cast<std::size_t>(after - start));
}

std::optional<std::string> decode_json_string(std::string_view value) {
  return decode_json_string(value, JsonTrust::Unchecked);
}

std::optional<std::string> decode_json_string(std::string_view value, JsonTrust value_is) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  const char* end = value.data() + value.size();
  if (value_is == JsonTrust::Unchecked && scan_string(value.data(), end) != end) return std::nullopt;
  std::string out;
  out.reserve(value.size() - 2);
  if (!decode_string_body(value.data() + 1, end - 1, out)) return std::nullopt;
  return out;
}

bool json_string_equals(std::string_view value, std::string_view text) {
  if (value.size() < 2 || value.front() != '"') return false;
  const std::string_view body = value.substr(1, value.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body == text && value.back() == '"';
  auto decoded = decode_json_string(value);
  return decoded && *decoded == text;
}

}  // namespace lumo::base
