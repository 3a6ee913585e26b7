#include "base/JsonReader.h"

#include "base/detail/JsonTape.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <limits>

namespace lumo::base {

JsonReader::JsonReader(std::string_view text, std::shared_ptr<const Tape> tape)
    : m_text(text), m_storage(std::move(tape)), m_words(m_storage->words), m_strings(m_storage->strings) {}

Result<JsonReader> JsonReader::open(std::string_view text) {
  // nlohmann skips a byte-order mark silently; a record file must not start with one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return detail::error_at_offset(text, 0, "a byte-order mark is not JSON");
  // simdjson refuses a little more than JSON does (integers beyond 64 bits), and says little
  // about where: what it refuses is read again, for its tokens or for the error.
  auto tape = detail::fast_json_tape(text);
  if (!tape) {
    // nlohmann takes a NUL byte for the end of the input, so a value followed by a NUL and then
    // anything at all would read as that value alone. simdjson refuses a NUL wherever it is,
    // so only a text it refused is looked through for one (a long text is not scanned twice).
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
      return detail::error_at_offset(text, nul, "a NUL byte is not JSON");
    tape = TRY(detail::tracked_json_tape(text));
  }
  return JsonReader(text, std::move(tape));
}

namespace {

// The tape with positions and number texts: the reader's own, or the tracked tokeniser's
// reading of the same text, which lays out the same words.
std::shared_ptr<const JsonReader::Tape> tracked_tape(std::string_view text,
                                                    const std::shared_ptr<const JsonReader::Tape>& tape) {
  if (!tape->positions.empty()) return tape;
  auto tracked = detail::tracked_json_tape(text);
  if (!tracked || (*tracked)->own_words.size() != (tape->words[0] & 0xFFFFFFFF)) return nullptr;
  return std::move(*tracked);
}

}  // namespace

Error JsonReader::error_at_word(const Tape* tracked, std::size_t index, std::string_view what) const {
  const std::size_t offset = tracked ? tracked->positions[index] : 0;
  return detail::error_at_offset(m_text, offset, what);
}

Error JsonReader::error(std::string_view what) const {
  return error_at_word(tracked_tape(m_text, m_storage).get(), m_next, what);
}

Error JsonReader::error_at_previous(std::string_view what) const {
  return error_at_word(tracked_tape(m_text, m_storage).get(), m_previous, what);
}

std::string JsonReader::describe(const Tape* tracked) const {
  switch (peek()) {
    case JsonToken::BeginObject:
      return "an object";
    case JsonToken::BeginArray:
      return "an array";
    case JsonToken::String:
      return "a string";
    case JsonToken::Unsigned:
      return std::to_string(value_word());
    case JsonToken::Negative:
      return std::to_string(static_cast<std::int64_t>(value_word()));
    case JsonToken::Number: {
      // A number is named as it is written ("7.0", "1.2e1"), which only the tracked tape keeps.
      if (tracked) {
        const auto& texts = tracked->number_texts;
        auto found = std::lower_bound(texts.begin(), texts.end(), m_next,
                                      [](const auto& entry, std::size_t at) { return entry.first < at; });
        if (found != texts.end() && found->first == m_next) return found->second;
      }
      return fmt::format("{}", std::bit_cast<double>(value_word()));
    }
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
  // Read once for both the number's text and the position.
  const auto tracked = tracked_tape(m_text, m_storage);
  std::string what = fmt::format("expected {}, found {}", expected, describe(tracked.get()));
  if (!m_key.empty()) what = fmt::format("\"{}\": {}", m_key, what);
  return error_at_word(tracked.get(), m_next, what);
}

void JsonReader::skip() {
  switch (type()) {
    case '{':
    case '[': {
      // The low half of the word is the index after the closing word.
      const std::size_t after = static_cast<std::uint32_t>(m_words[m_next]);
      m_next = after - 1;
      consume(1);
      break;
    }
    case '}':
    case ']':
    case 'r':
      break;
    case '"':
      if (m_at_name) {
        m_previous = m_next++;
        m_at_name = false;
      } else {
        consume(1);
      }
      break;
    case 'l':
    case 'u':
    case 'd':
      consume(2);
      break;
    default:
      consume(1);
      break;
  }
}

nlohmann::ordered_json JsonReader::build_any() {
  // Depth is bounded by kMaxJsonDepth, so plain recursion is safe here.
  switch (peek()) {
    case JsonToken::BeginObject: {
      auto object = nlohmann::ordered_json::object();
      enter(true);
      while (type() == '"') {
        std::string name(string_at(m_next));
        m_previous = m_next++;
        m_at_name = false;
        object[name] = build_any();
      }
      leave();
      return object;
    }
    case JsonToken::BeginArray: {
      auto array = nlohmann::ordered_json::array();
      enter(false);
      while (type() != ']')
        array.push_back(build_any());
      leave();
      return array;
    }
    case JsonToken::String: {
      std::string text(string_at(m_next));
      consume(1);
      return text;
    }
    case JsonToken::Unsigned: {
      const std::uint64_t value = value_word();
      consume(2);
      return value;
    }
    case JsonToken::Negative: {
      const auto value = static_cast<std::int64_t>(value_word());
      consume(2);
      return value;
    }
    case JsonToken::Number: {
      const auto value = std::bit_cast<double>(value_word());
      consume(2);
      return value;
    }
    case JsonToken::True:
      consume(1);
      return true;
    case JsonToken::False:
      consume(1);
      return false;
    default:
      consume(1);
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
