// The requests that wait for a chat's busy agent: each chat's queue, the reservations that let
// the first request sent to a stopping turn start the next turn itself, and the requests a
// stopped turn handed back to the message box.
#pragma once

#include "base/Clock.h"
#include "platform/RunningTurn.h"
#include "platform/TurnRegistry.h"
#include "records/QueuedRequest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumo::platform {

class RequestQueue;

// Where a spoken request came from: the task text its agent reads, the request as the user's
// chat shows it (a copy of the queued text), and its id in the voice's list of requests in flight.
struct VoiceOrigin {
  std::string task;
  std::string request;
  std::uint64_t in_flight = 0;
  bool operator==(const VoiceOrigin&) const = default;
};

// One waiting request: what the front end sees, and what the queue keeps beside it.
struct QueuedRequest : records::QueuedRequest {
  std::optional<VoiceOrigin> origin;  // spoken requests only; `voice` says whether it is there
  // The turn that was stopping when this request was queued behind a reservation; 0 = none.
  std::uint64_t stopped_turn = 0;
  bool operator==(const QueuedRequest&) const = default;
};

// The front end's form of a list.
std::vector<records::QueuedRequest> shown_requests(const std::vector<QueuedRequest>& requests);

// The right to start a chat's next turn once its stopping turn is gone. Dropped unused, it gives
// the reservation back and, when that left none for the chat, calls its on_release. It must not
// outlive its queue.
class ChatReservation {
 public:
  ChatReservation(ChatReservation&& other) noexcept;
  ChatReservation& operator=(ChatReservation&& other) noexcept;
  ~ChatReservation();

  const std::string& chat() const { return m_chat; }
  void set_on_release(std::function<void(std::string_view chat)> on_release) {
    m_on_release = std::move(on_release);
  }

 private:
  friend class RequestQueue;
  friend class TurnClaims;
  ChatReservation(RequestQueue& queue, std::string chat) : m_queue(&queue), m_chat(std::move(chat)) {}
  void drop();

  RequestQueue* m_queue = nullptr;  // none once moved from or consumed
  std::string m_chat;
  std::function<void(std::string_view chat)> m_on_release;
};

// The outcomes of enqueueing.
struct Queued {
  QueuedRequest request;
};
struct Reserved {
  ChatReservation reservation;
};
struct StartNow {};
using Enqueued = std::variant<Queued, Reserved, StartNow>;

struct PoppedTurn {
  TurnClaim claim;
  std::vector<QueuedRequest> requests;
};

class RequestQueue {
 public:
  // Both must outlive the queue, and the queue its reservations.
  RequestQueue(TurnRegistry& turns, base::Clock& clock) : m_turns(turns), m_clock(clock) {}
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  QueuedRequest new_queued_request(std::string text, std::vector<std::string> paths,
                                   std::optional<VoiceOrigin> origin = std::nullopt) const;
  // Appends a new request to the chat's queue.
  QueuedRequest queue_chat_request(std::string_view chat, std::string text, std::vector<std::string> paths);
  // Inserts a new request at `position` (at the end when past it).
  QueuedRequest requeue_chat_request(std::string_view chat, std::size_t position, std::string text,
                                     std::vector<std::string> paths);
  // Queues the request while a turn runs. While the chat's turn is stopping, the first request
  // gets the reservation instead (not queued) and later ones are queued marked with the
  // stopping turn; with no turn at all the caller starts one itself (not queued).
  Enqueued enqueue_chat_request(std::string_view chat, QueuedRequest request,
                                std::optional<std::size_t> position = std::nullopt);
  // A spoken request, at the end: `text` as the queue shows it, `task` what its agent reads.
  Enqueued enqueue_voice_request(std::string_view chat, std::string text, std::string task, std::uint64_t in_flight);
  // Takes the first request with this id out; none when there is none.
  std::optional<QueuedRequest> unqueue_chat_request(std::string_view chat, std::string_view id);
  std::vector<QueuedRequest> chat_queue_get(std::string_view chat) const;
  // When the chat is free (no turn, no reservation) and requests wait: takes them all and
  // registers the next turn for them, so nobody else can see the chat free in between.
  std::optional<PoppedTurn> pop_queued_request(std::string_view chat);
  std::size_t chat_reservations(std::string_view chat) const;
  // Gives one reservation back; the count left.
  std::size_t release_chat_reservation(std::string_view chat);
  std::vector<QueuedRequest> chat_take_returned(std::string_view chat);
  // Closes the chat for its deletion (TurnRegistry::close_chat) and takes what waited in its
  // queue, in order. A request sent to it afterwards is neither queued nor given a reservation:
  // it is told to start its turn, which the runner refuses.
  std::vector<QueuedRequest> close_chat(std::string_view chat);

  // The queue lock, taken before the registry lock; for the claims.
  class Lock {
   public:
    Lock(Lock&&) = default;

   private:
    friend class RequestQueue;
    explicit Lock(std::mutex& mutex) : m_lock(mutex) {}
    std::unique_lock<std::mutex> m_lock;
  };
  Lock lock() const { return Lock(m_mutex); }
  // Removes the chat's whole queue; its requests in order.
  std::vector<QueuedRequest> take_queue(const Lock&, std::string_view chat);
  // Puts the requests back at the front of the chat's queue, ahead of what waits there.
  void put_front(const Lock&, std::string_view chat, std::vector<QueuedRequest> requests);
  // Appends to the chat's handed-back list (under its own lock).
  void append_returned(std::string_view chat, const std::vector<QueuedRequest>& requests);
  // release_chat_reservation for a caller that holds the registry lock.
  std::size_t release_chat_reservation(const TurnRegistry::Lock& held, std::string_view chat);

 private:
  ChatReservation reserve(std::string_view chat);
  std::size_t lower_reservations(std::string_view chat);
  void insert(std::string_view chat, const QueuedRequest& request, std::optional<std::size_t> position);

  TurnRegistry& m_turns;
  base::Clock& m_clock;
  mutable std::mutex m_mutex;  // the queue lock
  std::map<std::string, std::vector<QueuedRequest>, std::less<>> m_queues;
  mutable std::mutex m_reservations_mutex;
  std::map<std::string, std::size_t, std::less<>> m_reservations;
  std::mutex m_returned_mutex;
  std::map<std::string, std::vector<QueuedRequest>, std::less<>> m_returned;
};

}  // namespace lumo::platform
