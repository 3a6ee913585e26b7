// The debounce loop every watcher's consumer runs: keys arrive on a queue from a watcher's handler,
// equal keys merge, and a key is handed on once it has been quiet for a while or has waited long
// enough, whichever comes first.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumo::store {

// Quiet time since a key's last arrival, longest wait since its first.
struct DebounceTimes {
  base::Millis quiet;
  base::Millis longest;
};

struct PendingTimes {
  base::MonoTime first;
  base::MonoTime last;
};

// The keys waiting in a debounce loop with their times: one flat array of entries and an
// open-addressed index into it, so that once the arrays have grown a burst of keys costs no
// allocation per key (a node-based map allocates and frees a node for every key that passes).
template <class Key, class Hash = std::hash<Key>>
class PendingTable {
 public:
  struct Entry {
    Key key;
    PendingTimes at;
    std::size_t hash;
  };

  // Records one arrival of `key` at `now`: a pending key only moves its last arrival.
  template <class K>
  void arrive(K&& key, base::MonoTime now) {
    const std::size_t hash = Hash{}(key);
    if ((m_entries.size() + 1) * 2 > m_slots.size()) grow();
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = m_slots[at];
      if (slot == 0) {
        m_entries.push_back(Entry{Key(std::forward<K>(key)), PendingTimes{now, now}, hash});
        m_slots[at] = static_cast<std::uint32_t>(m_entries.size());
        return;
      }
      Entry& entry = m_entries[slot - 1];
      if (entry.hash == hash && entry.key == key) {
        entry.at.last = now;
        return;
      }
    }
  }

  // Moves the keys whose times satisfy `due` into `out`, in table order, and drops them.
  template <class Due>
  void take_if(const Due& due, std::vector<Key>& out) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (due(m_entries[i].at)) {
        out.push_back(std::move(m_entries[i].key));
      } else {
        if (kept != i) m_entries[kept] = std::move(m_entries[i]);
        ++kept;
      }
    }
    if (kept == m_entries.size()) return;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(kept), m_entries.end());
    reindex();
  }

  const std::vector<Entry>& entries() const { return m_entries; }
  bool empty() const { return m_entries.empty(); }
  std::size_t size() const { return m_entries.size(); }

 private:
  void grow() {
    m_slots.assign(std::max<std::size_t>(16, m_slots.size() * 2), 0);
    reindex();
  }

  void reindex() {
    std::fill(m_slots.begin(), m_slots.end(), 0);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      std::size_t at = m_entries[i].hash & mask;
      while (m_slots[at] != 0) at = (at + 1) & mask;
      m_slots[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::vector<Entry> m_entries;
  std::vector<std::uint32_t> m_slots;  // 0 for an empty slot, else the entry's index plus one
};

// Records one arrival of `key` at `now`: a pending key only moves its last arrival.
template <class Key, class Hash>
void note_arrival(PendingTable<Key, Hash>& table, const Key& key, base::MonoTime now) {
  table.arrive(key, now);
}

// The same for a key the caller gives up: a new key is moved into the table, not copied.
template <class Key, class Hash>
void note_arrival(PendingTable<Key, Hash>& table, Key&& key, base::MonoTime now) {
  table.arrive(std::move(key), now);
}

// The moment the first pending key falls due; nullopt for an empty table.
template <class Key, class Hash>
std::optional<base::MonoTime> next_due(const PendingTable<Key, Hash>& table, DebounceTimes times) {
  std::optional<base::MonoTime> earliest;
  for (const auto& entry : table.entries()) {
    base::MonoTime due = std::min(entry.at.last + times.quiet, entry.at.first + times.longest);
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

// The keys due at `now`: quiet for at least the quiet time, or pending for at least the longest
// wait. The caller takes them out of its table (take_due_entries does both).
template <class Key, class Hash>
std::vector<Key> due_entries(const PendingTable<Key, Hash>& table, base::MonoTime now, DebounceTimes times) {
  std::vector<Key> due;
  for (const auto& entry : table.entries())
    if (now - entry.at.last >= times.quiet || now - entry.at.first >= times.longest) due.push_back(entry.key);
  return due;
}

// Moves the due keys out of the table rather than copying them, in the order due_entries gives,
// into `due` (emptied first; its storage is kept).
template <class Key, class Hash>
void take_due_entries(PendingTable<Key, Hash>& table, base::MonoTime now, DebounceTimes times,
                      std::vector<Key>& due) {
  due.clear();
  table.take_if(
      [&](const PendingTimes& at) { return now - at.last >= times.quiet || now - at.first >= times.longest; }, due);
}

// The sending end of a watcher's queue. Copies share one end; when the last copy is gone the
// queue closes, which ends the consumer's loop. Sending never waits: the queue is unbounded.
template <class Key>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<base::Channel<Key>> channel)
      : m_end(std::make_shared<End>(std::move(channel))) {}

  // False when the consumer is gone; the key is then dropped.
  bool send(Key key) const { return m_end->channel->try_send(std::move(key)) == base::SendResult::Sent; }
  // Sends all in order at once: one wake of the consumer for a notice's worth of keys.
  bool send_all(std::deque<Key> keys) const {
    return m_end->channel->try_send_all(std::move(keys)) == base::SendResult::Sent;
  }

 private:
  struct End {
    explicit End(std::shared_ptr<base::Channel<Key>> channel) : channel(std::move(channel)) {}
    ~End() { channel->close(); }
    std::shared_ptr<base::Channel<Key>> channel;
  };
  std::shared_ptr<End> m_end;
};

// An unbounded queue: its sending end for a handler, its receiving end for a consumer.
template <class Key>
std::pair<WatchSender<Key>, std::shared_ptr<base::Channel<Key>>> make_watch_queue() {
  auto channel = std::make_shared<base::Channel<Key>>();
  return {WatchSender<Key>(channel), channel};
}

// Runs until the queue closes (keys still pending then are dropped without a batch). Each
// non-empty batch of due keys goes to `on_batch`, in no particular order; the batch's storage is
// the loop's own and serves the next batch too.
template <class Key, class Hash = std::hash<Key>>
void watch_event_loop(base::Channel<Key>& queue, base::Clock& clock, DebounceTimes times,
                      const std::function<void(const std::vector<Key>&)>& on_batch) {
  PendingTable<Key, Hash> pending;
  std::vector<Key> due;
  for (;;) {
    std::optional<Key> key;
    if (auto deadline = next_due(pending, times))
      key = queue.recv_until(clock, *deadline);
    else
      key = queue.recv();
    if (!key && queue.closed()) return;
    base::MonoTime now = clock.mono_now();
    if (key) note_arrival(pending, std::move(*key), now);
    // What else has arrived comes off the queue under one lock.
    for (Key& more : queue.try_recv_all()) note_arrival(pending, std::move(more), now);
    take_due_entries(pending, clock.mono_now(), times, due);
    if (!due.empty()) on_batch(due);
  }
}

}  // namespace lumo::store
