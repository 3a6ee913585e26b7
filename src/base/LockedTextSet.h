// A set of short texts (chat ids and the like) that many threads mark and look up, each call
// under the set's own lock.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace lumo::base {

class LockedTextSet {
 public:
  bool contains(std::string_view text) const {
    std::lock_guard guard(m_mutex);
    return m_texts.contains(text);
  }
  // Adds (`on`) or removes the text.
  void set(std::string_view text, bool on) {
    std::lock_guard guard(m_mutex);
    if (on)
      m_texts.emplace(text);
    else if (auto found = m_texts.find(text); found != m_texts.end())
      m_texts.erase(found);
  }
  // Adds the text; false (and nothing changed) when it was there already.
  bool insert(std::string_view text) {
    std::lock_guard guard(m_mutex);
    return m_texts.emplace(text).second;
  }

 private:
  mutable std::mutex m_mutex;
  std::set<std::string, std::less<>> m_texts;
};

}  // namespace lumo::base
