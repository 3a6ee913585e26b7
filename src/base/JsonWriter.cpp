#include "base/JsonWriter.h"

#include "base/Text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace lumo::base {

JsonWriter::JsonWriter(JsonStyle style) : m_style(style) { m_out.reserve(128); }

void JsonWriter::newline_indent(std::size_t depth) {
  m_out.push_back('\n');
  m_out.append(depth * 2, ' ');
}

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
  append_json_string(m_out, name);
  m_out.append(m_style == JsonStyle::Pretty ? ": " : ":");
  m_after_key = true;
}

void JsonWriter::begin_object() {
  before_value();
  m_out.push_back('{');
  m_counts.push_back(0);
}

void JsonWriter::end_object() {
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
  append_json_string(m_out, text);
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
  if (!std::isfinite(value)) return null();
  before_value();
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  m_out.append(text);
  if (text.find_first_of(".e") == std::string_view::npos) m_out.append(".0");
}

void JsonWriter::value(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        key(name);
        this->value(member);
      }
      end_object();
      break;
    case nlohmann::ordered_json::value_t::array:
      begin_array();
      for (const auto& element : value) this->value(element);
      end_array();
      break;
    case nlohmann::ordered_json::value_t::string: string(value.get_ref<const std::string&>()); break;
    case nlohmann::ordered_json::value_t::boolean: boolean(value.get<bool>()); break;
    case nlohmann::ordered_json::value_t::number_unsigned: number(value.get<std::uint64_t>()); break;
    case nlohmann::ordered_json::value_t::number_integer: number(value.get<std::int64_t>()); break;
    case nlohmann::ordered_json::value_t::number_float: number(value.get<double>()); break;
    default: null(); break;
  }
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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
}

}  // namespace lumo::base
