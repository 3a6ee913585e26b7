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
  SharedText(std::string_view text) : m_text(text.empty() ? nullptr : std::make_shared<const std::string>(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(std::string&& text)
      : m_text(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}

  std::string_view view() const { return m_text ? std::string_view(*m_text) : std::string_view(); }
  const std::string& str() const { return m_text ? *m_text : empty_text(); }
  operator std::string_view() const { return view(); }
  bool empty() const { return !m_text; }
  std::size_t size() const { return view().size(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.m_text == b.m_text || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

 private:
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }

  std::shared_ptr<const std::string> m_text;
};

}  // namespace lumo::base

template <>
struct std::hash<lumo::base::SharedText> {
  std::size_t operator()(const lumo::base::SharedText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
