// The chats being made: a chat is marked from before its record's first save until its making is
// done (it is the active chat, its first turn is sent, or the making failed), and the empty-chat
// sweep leaves a marked chat alone. The sweep claims a chat just before its folder goes, and no
// mark is given for a claimed chat, so a mark and a removal never cross.
#pragma once

#include "records/Session.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumo::store {

class ChatsBeingMade {
 public:
  // A chat's mark while it is being made; it goes with the guard. An empty one marks nothing
  // (a chat that was made before).
  class Making {
   public:
    Making() = default;
    Making(Making&& other) noexcept;
    Making& operator=(Making&& other) noexcept;
    Making(const Making&) = delete;
    Making& operator=(const Making&) = delete;
    ~Making() { release(); }
    // The making is done: the sweep may look at the chat again.
    void release();

   private:
    friend class ChatsBeingMade;
    Making(ChatsBeingMade& registry, std::string sid) : m_registry(&registry), m_sid(std::move(sid)) {}
    ChatsBeingMade* m_registry = nullptr;
    std::string m_sid;
  };

  // The sweep's hold on a chat whose folder goes: while it is held no mark is given for the chat.
  class Removal {
   public:
    Removal(Removal&& other) noexcept;
    Removal& operator=(Removal&&) = delete;
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;
    ~Removal();

   private:
    friend class ChatsBeingMade;
    Removal(ChatsBeingMade& registry, std::string sid) : m_registry(&registry), m_sid(std::move(sid)) {}
    ChatsBeingMade* m_registry = nullptr;
    std::string m_sid;
  };

  ChatsBeingMade() = default;
  ChatsBeingMade(const ChatsBeingMade&) = delete;
  ChatsBeingMade& operator=(const ChatsBeingMade&) = delete;

  // Marks the chat as being made; a chat may be marked more than once, and stays marked until
  // every mark went. Waits while the sweep removes a chat of that id (a new chat's id is fresh,
  // so in practice it never waits). The registry must outlive the guard.
  [[nodiscard]] Making mark(std::string_view sid);

  // The sweep's claim on a chat it is about to remove; nullopt while the chat is being made (or
  // another removal holds it).
  [[nodiscard]] std::optional<Removal> claim_for_removal(std::string_view sid);

 private:
  void unmark(const std::string& sid);
  void end_claim(const std::string& sid);

  std::mutex m_mutex;
  std::condition_variable m_claim_ended;
  std::map<std::string, std::size_t, std::less<>> m_marks;
  std::set<std::string, std::less<>> m_claims;
};

// A chat being made (store::create_session with the registry): its record, and its mark, held
// until the making is done.
struct ChatInMaking {
  records::Session record;
  ChatsBeingMade::Making making;
};

}  // namespace lumo::store
