// How many connections the loopback server keeps for clients that have not shown a secret yet.
// A connection counts from its accept until its first request passes the access rule (then it
// belongs to a page and counts no more) or it closes. Each client address may hold at most
// `per_client` such connections and all clients together `total`; a connection past either cap
// is closed at once, so strangers cannot use up the descriptors that pages need.
#pragma once

#include <cstddef>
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
  // One unproven connection's place in the count; given back when the connection proves
  // itself or the slot is destroyed.
  class Slot {
   public:
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();
    // The connection passed the access rule: it no longer counts.
    void prove();

   private:
    friend class ConnectionLimits;
    Slot(std::shared_ptr<State> state, std::string client);
    void release();
    std::shared_ptr<State> m_state;
    std::string m_client;
  };

  explicit ConnectionLimits(ConnectionCaps caps = {});
  ~ConnectionLimits();

  // A slot for a new connection from `client` (its address), or nullopt when a cap is reached.
  std::optional<Slot> admit(std::string_view client);

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace lumo::shell::detail
