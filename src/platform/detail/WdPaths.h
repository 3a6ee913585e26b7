// The folder of each inotify watch descriptor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumo::platform::detail {

// The folder of each watch descriptor, in one flat open-addressed table. The kernel hands out
// descriptors in rising order, so the folders of a burst sit in neighbouring slots and a lookup is
// one probe into a contiguous array rather than a walk to a node of its own.
class WdPaths {
 public:
  // How many descriptors have a folder.
  std::size_t size() const { return m_count; }

  // The folder of `wd`, or null. Valid until the next set() or erase().
  const std::string* find(int wd) const {
    if (m_slots.empty() || wd <= 0) return nullptr;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = home(wd, mask);; at = (at + 1) & mask) {
      if (m_slots[at].wd == wd) return &m_slots[at].path;
      if (m_slots[at].wd == 0) return nullptr;
    }
  }

  void set(int wd, std::string path) {
    if ((m_count + 1) * 2 > m_slots.size()) grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = home(wd, mask);
    while (m_slots[at].wd != 0 && m_slots[at].wd != wd) at = (at + 1) & mask;
    if (m_slots[at].wd == 0) ++m_count;
    m_slots[at].wd = wd;
    m_slots[at].path = std::move(path);
  }

  // Calls `visit(wd, folder)` for every entry; `visit` changes nothing here.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Slot& slot : m_slots)
      if (slot.wd != 0) visit(slot.wd, slot.path);
  }

  // Removes `wd`; later entries of its run move back, so lookups never need a tombstone.
  void erase(int wd) {
    if (m_slots.empty() || wd <= 0) return;
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = home(wd, mask);
    while (m_slots[hole].wd != wd) {
      if (m_slots[hole].wd == 0) return;
      hole = (hole + 1) & mask;
    }
    for (std::size_t next = (hole + 1) & mask; m_slots[next].wd != 0; next = (next + 1) & mask) {
      // An entry may fill the hole when its home lies cyclically outside (hole, next].
      const std::size_t wanted = home(m_slots[next].wd, mask);
      const bool stays = hole < next ? (wanted > hole && wanted <= next) : (wanted > hole || wanted <= next);
      if (stays) continue;
      m_slots[hole] = std::move(m_slots[next]);
      hole = next;
    }
    m_slots[hole] = Slot{};
    --m_count;
  }

 private:
  struct Slot {
    int wd = 0;  // 0 marks a free slot: the kernel's descriptors start at 1
    std::string path;
  };

  static std::size_t home(int wd, std::size_t mask) { return static_cast<std::size_t>(wd) & mask; }

  void grow() {
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(std::max<std::size_t>(64, m_slots.size() * 2)));
    m_count = 0;
    for (Slot& slot : old)
      if (slot.wd != 0) set(slot.wd, std::move(slot.path));
  }

  std::vector<Slot> m_slots;
  std::size_t m_count = 0;
};

// The watch descriptor of each folder, the other way round. It keeps a digest of each folder's
// path beside its descriptor and finds the path itself in the WdPaths it is given, so a watch of
// tens of thousands of folders holds each path once.
class WdIndex {
 public:
  // The descriptor `folder` is watched by, or 0.
  int find(std::string_view folder, const WdPaths& paths) const {
    auto [first, last] = m_wds.equal_range(digest(folder));
    for (auto it = first; it != last; ++it)
      if (const std::string* path = paths.find(it->second); path && *path == folder) return it->second;
    return 0;
  }

  // `folder` is watched by `wd` now, and by no other descriptor; `paths` already names `folder`
  // for `wd`, and still names it for the descriptor it had before, if any.
  void set(std::string_view folder, int wd, const WdPaths& paths) {
    auto [first, last] = m_wds.equal_range(digest(folder));
    for (auto it = first; it != last;) {
      const std::string* path = paths.find(it->second);
      it = it->second == wd || (path && *path == folder) ? m_wds.erase(it) : std::next(it);
    }
    m_wds.emplace(digest(folder), wd);
  }

  // Forgets that `wd` watches `folder` (nothing when it doesn't).
  void erase(std::string_view folder, int wd) {
    auto [first, last] = m_wds.equal_range(digest(folder));
    for (auto it = first; it != last; ++it)
      if (it->second == wd) {
        m_wds.erase(it);
        return;
      }
  }

 private:
  static std::size_t digest(std::string_view folder) { return std::hash<std::string_view>{}(folder); }

  std::unordered_multimap<std::size_t, int> m_wds;
};

}  // namespace lumo::platform::detail
