// How many connections the loopback server keeps for clients that have not shown a secret yet.
// A connection counts from its accept until its first request passes the access rule (then it
// belongs to a page and counts no more) or it closes. Each client address may hold at most
// `per_client` such connections and all clients together `total`. A new connection past either
// cap takes the place of the oldest one that has not proven itself (of that client, or of any),
// which is told to close: a page sends its first request the moment it connects, so idle
// sockets that a stranger holds open can never keep a page or window from loading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::shell::detail {

struct ConnectionCaps {
  std::size_t per_client = 32;
  std::size_t total = 128;
};

class ConnectionLimits {
  struct State;

 public:
  // Asks an unproven connection to close because a newer one took its place. Called once, on
  // the thread that admitted the newer connection, outside the limits' lock.
  using Evict = std::function<void()>;

  // One unproven connection's place in the count; given back when the connection proves
  // itself, is evicted, or the slot is destroyed.
  class Slot {
   public:
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();
    // The connection passed the access rule: it no longer counts and is never evicted.
    void prove();

   private:
    friend class ConnectionLimits;
    Slot(std::shared_ptr<State> state, std::uint64_t id);
    void release();
    std::shared_ptr<State> m_state;
    std::uint64_t m_id = 0;
  };

  explicit ConnectionLimits(ConnectionCaps caps = {});
  ~ConnectionLimits();

  // A slot for a new connection from `client` (its address); when a cap is reached the oldest
  // unproven connection in the way is evicted to make room. nullopt only for caps of zero.
  std::optional<Slot> admit(std::string_view client, Evict evict);

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace lumo::shell::detail
