// The folder of each inotify watch descriptor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace lumo::platform::detail {

// The folder of each watch descriptor, in one flat open-addressed table. The kernel hands out
// descriptors in rising order, so the folders of a burst sit in neighbouring slots and a lookup is
// one probe into a contiguous array rather than a walk to a node of its own.
class WdPaths {
 public:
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

}  // namespace lumo::platform::detail
