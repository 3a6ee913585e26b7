// A streaming JSON writer into one growable text buffer, in the two written forms of the
// system's records: compact (no white space) and pretty (two spaces per level, one member or
// element per line, ": " between key and value, "{}" and "[]" for empty containers, no final
// line end). Strings are escaped as standard JSON; text that is not valid UTF-8 is written with
// U+FFFD in place of the broken bytes so the output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumo::base {

enum class JsonStyle { Compact, Pretty };

class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style = JsonStyle::Compact);
  // Writes after `start`, which is kept as it is: a caller's message head the value follows.
  JsonWriter(JsonStyle style, std::string start);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's name; the value follows with one of the calls below.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void number(std::uint64_t value);
  void number(std::int64_t value);
  void number(std::uint32_t value) { number(static_cast<std::uint64_t>(value)); }
  void number(std::uint16_t value) { number(static_cast<std::uint64_t>(value)); }
  void number(std::int32_t value) { number(static_cast<std::int64_t>(value)); }
  // The shortest text that reads back to the same double, a whole number with ".0"; a value
  // that is not finite is written as null.
  void number(double value);
  // Any JSON value tree, members in their stored order, at any depth (nothing recurses).
  void value(const nlohmann::ordered_json& value);

  const std::string& text() const { return m_out; }
  // Whether a name or string was not valid UTF-8 and went out with U+FFFD in it.
  bool repaired_text() const { return m_repaired; }
  std::string take() { return std::move(m_out); }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  JsonStyle m_style;
  std::string m_out;
  // Per open container: how many members or elements it has so far.
  std::vector<std::size_t> m_counts;
  bool m_after_key = false;
  bool m_repaired = false;
};

// Appends `text` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view text);

}  // namespace lumo::base
