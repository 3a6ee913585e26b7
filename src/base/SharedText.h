// SharedText: an immutable text whose copies share one buffer. Where one name recurs in many
// values (a project's folder name in every change of a burst of file notices), the values copy a
// pointer instead of allocating the text again. It compares, orders and hashes by content.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace lumo::base {

class SharedText {
 public:
  SharedText() = default;
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(std::string&& text) : m_body(text.empty() ? nullptr : std::make_shared<const Body>(std::move(text))) {}

  std::string_view view() const { return m_body ? std::string_view(m_body->text) : std::string_view(); }
  const std::string& str() const { return m_body ? m_body->text : empty_text(); }
  operator std::string_view() const { return view(); }
  bool empty() const { return !m_body; }
  std::size_t size() const { return view().size(); }
  // std::hash of the text, worked out once for all the copies.
  std::size_t hash() const { return m_body ? m_body->hash : std::hash<std::string_view>{}({}); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.m_body == b.m_body || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

 private:
  struct Body {
    explicit Body(std::string&& given) : text(std::move(given)), hash(std::hash<std::string_view>{}(text)) {}
    std::string text;
    std::size_t hash;
  };

  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }

  std::shared_ptr<const Body> m_body;
};

}  // namespace lumo::base

template <>
struct std::hash<lumo::base::SharedText> {
  std::size_t operator()(const lumo::base::SharedText& text) const noexcept {
    return text.hash();
  }
};
