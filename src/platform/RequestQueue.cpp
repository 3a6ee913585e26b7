/*
 * Keeps, per chat, the requests that can't start yet, and decides for each new one whether it is
 * queued, gets a reservation or is to be started by the caller. Requests leave singly by id, or as
 * a whole list when the chat's next turn is claimed or the chat is closed. Queues, reservation
 * counts and handed-back lists each have a mutex. Where locks nest, the order is queue, registry,
 * reservations; the handed-back list's lock is taken with none of the others inside it.
 */
#include "platform/RequestQueue.h"

#include "base/Uuid.h"

#include <algorithm>
#include <iterator>

namespace lumo::platform {

// Builds each element from the base part alone, so `origin` and `stopped_turn` are cut off and
// never reach the front end.
std::vector<records::QueuedRequest> shown_requests(const std::vector<QueuedRequest>& requests) {
  return {requests.begin(), requests.end()};
}

// Nulling the source's queue leaves one owner per counted reservation; otherwise both destructors
// would lower the count.
ChatReservation::ChatReservation(ChatReservation&& other) noexcept
    : m_queue(std::exchange(other.m_queue, nullptr)),
      m_chat(std::move(other.m_chat)),
      m_on_release(std::move(other.m_on_release)) {}

ChatReservation& ChatReservation::operator=(ChatReservation&& other) noexcept {
  if (this != &other) {
    // The reservation held so far is given back, with its own callback, before its members are
    // overwritten.
    drop();
    m_queue = std::exchange(other.m_queue, nullptr);
    m_chat = std::move(other.m_chat);
    m_on_release = std::move(other.m_on_release);
  }
  return *this;
}

ChatReservation::~ChatReservation() {
  drop();
}

// Clears the pointer first, so a second call does nothing. The callback runs after the release has
// let go of its locks, and only when the count reached 0.
void ChatReservation::drop() {
  RequestQueue* queue = std::exchange(m_queue, nullptr);
  if (!queue) return;
  if (queue->release_chat_reservation(m_chat) == 0 && m_on_release) m_on_release(m_chat);
}

// Touches no queue and takes no queue lock, so callers build the request before locking.
QueuedRequest RequestQueue::new_queued_request(std::string text, std::vector<std::string> paths,
                                               std::optional<VoiceOrigin> origin) const {
  QueuedRequest request;
  request.id = base::new_uuid_v4();
  request.text = std::move(text);
  request.paths = std::move(paths);
  request.ts = m_clock.now_unix_ms();
  request.voice = origin.has_value();
  request.origin = std::move(origin);
  return request;
}

void RequestQueue::insert(std::string_view chat, const QueuedRequest& request, std::optional<std::size_t> position) {
  auto it = m_queues.find(chat);
  if (it == m_queues.end()) it = m_queues.emplace(std::string(chat), std::vector<QueuedRequest>{}).first;
  auto& queue = it->second;
  // With 2 waiting, position 0 goes to the front, while 5 or no position both give 2, the end.
  std::size_t at = std::min(position.value_or(queue.size()), queue.size());
  queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), request);
}

QueuedRequest RequestQueue::queue_chat_request(std::string_view chat, std::string text,
                                               std::vector<std::string> paths) {
  QueuedRequest request = new_queued_request(std::move(text), std::move(paths));
  std::lock_guard guard(m_mutex);
  insert(chat, request, std::nullopt);
  return request;
}

QueuedRequest RequestQueue::requeue_chat_request(std::string_view chat, std::size_t position, std::string text,
                                                 std::vector<std::string> paths) {
  QueuedRequest request = new_queued_request(std::move(text), std::move(paths));
  std::lock_guard guard(m_mutex);
  insert(chat, request, position);
  return request;
}

// Enqueueing calls this with the queue lock held, so two requests can't both find the count at 0
// and each get a reservation.
ChatReservation RequestQueue::reserve(std::string_view chat) {
  std::lock_guard guard(m_reservations_mutex);
  auto it = m_reservations.find(chat);
  if (it == m_reservations.end())
    m_reservations.emplace(std::string(chat), 1);
  else
    ++it->second;
  return ChatReservation(*this, std::string(chat));
}

Enqueued RequestQueue::enqueue_chat_request(std::string_view chat, QueuedRequest request,
                                            std::optional<std::size_t> position) {
  std::lock_guard guard(m_mutex);
  // Comes before the turn is looked at, so a closed chat gets nothing queued even while its last
  // turn still runs.
  if (m_turns.chat_closed(chat)) return StartNow{};
  // Nothing a request could join: no turn, or one whose stop was requested.
  auto stopping = m_turns.running_turn(chat);
  // Say turn 7 is stopping: the first request gets the reservation, and the next finds a count of
  // 1 and is queued with `stopped_turn` 7. If turn 7 is gone but the reservation is still held,
  // the request is queued with 0.
  if (!stopping || stopping->stop_requested) {
    if (chat_reservations(chat) == 0) {
      if (stopping) return Reserved{reserve(chat)};
      return StartNow{};
    }
    request.stopped_turn = stopping ? stopping->turn_id : 0;
  }
  insert(chat, request, position);
  return Queued{std::move(request)};
}

Enqueued RequestQueue::enqueue_voice_request(std::string_view chat, std::string text, std::string task,
                                             std::uint64_t in_flight) {
  // The text is needed twice, as the queued text and in the origin, so it is copied before the
  // move below.
  std::string copy = text;
  QueuedRequest request = new_queued_request(std::move(text), {}, VoiceOrigin{std::move(task), std::move(copy), in_flight});
  return enqueue_chat_request(chat, std::move(request));
}

std::optional<QueuedRequest> RequestQueue::unqueue_chat_request(std::string_view chat, std::string_view id) {
  std::lock_guard guard(m_mutex);
  auto it = m_queues.find(chat);
  if (it == m_queues.end()) return std::nullopt;
  auto& queue = it->second;
  auto found = std::find_if(queue.begin(), queue.end(), [&](const QueuedRequest& r) { return r.id == id; });
  if (found == queue.end()) return std::nullopt;
  QueuedRequest request = std::move(*found);
  // May leave an empty list under the chat's key, which is why popping also tests for an empty
  // list.
  queue.erase(found);
  return request;
}

std::vector<QueuedRequest> RequestQueue::chat_queue_get(std::string_view chat) const {
  std::lock_guard guard(m_mutex);
  auto it = m_queues.find(chat);
  return it == m_queues.end() ? std::vector<QueuedRequest>{} : it->second;
}

std::optional<PoppedTurn> RequestQueue::pop_queued_request(std::string_view chat) {
  std::shared_ptr<RunningTurn> replaced;  // dropped after the locks
  auto queue_held = lock();
  auto registry_held = m_turns.lock();
  // Checked and claimed under both locks, so no turn can be registered between finding the chat
  // free and putting the new one in.
  if (m_turns.find(registry_held, chat) || chat_reservations(chat) != 0 ||
      m_turns.chat_closed(registry_held, chat))
    return std::nullopt;
  auto it = m_queues.find(chat);
  if (it == m_queues.end() || it->second.empty()) return std::nullopt;
  std::vector<QueuedRequest> requests = std::move(it->second);
  m_queues.erase(it);
  auto turn = m_turns.new_running_turn();
  replaced = m_turns.put(registry_held, chat, turn);
  return PoppedTurn{TurnClaim{std::string(chat), std::move(turn)}, std::move(requests)};
}

std::vector<QueuedRequest> RequestQueue::close_chat(std::string_view chat) {
  // Held over both steps: an enqueue either lands before and is taken here, or comes after and
  // sees the chat closed.
  auto queue_held = lock();
  m_turns.close_chat(chat);
  return take_queue(queue_held, chat);
}

std::size_t RequestQueue::chat_reservations(std::string_view chat) const {
  std::lock_guard guard(m_reservations_mutex);
  auto it = m_reservations.find(chat);
  return it == m_reservations.end() ? 0 : it->second;
}

std::size_t RequestQueue::lower_reservations(std::string_view chat) {
  std::lock_guard guard(m_reservations_mutex);
  auto it = m_reservations.find(chat);
  if (it == m_reservations.end()) return 0;
  // An entry exists only while its count is at least 1: from 2 the count drops to 1, and from 1
  // the entry is erased.
  if (it->second < 2) {
    m_reservations.erase(it);
    return 0;
  }
  return --it->second;
}

std::size_t RequestQueue::release_chat_reservation(std::string_view chat) {
  // Lowered before the wake-up, so a woken claim reads the new count. The reservations lock is
  // already free again here; holding it while taking the registry lock would reverse the order
  // popping uses and could deadlock.
  std::size_t left = lower_reservations(chat);
  // With the registry lock, so a claim that saw the reservation and is about to wait can't miss
  // the wake-up.
  m_turns.notify_all();
  return left;
}

std::size_t RequestQueue::release_chat_reservation(const TurnRegistry::Lock& held, std::string_view chat) {
  std::size_t left = lower_reservations(chat);
  m_turns.notify_all(held);
  return left;
}

// Hands the list over once; a second call gets an empty one until more is appended.
std::vector<QueuedRequest> RequestQueue::chat_take_returned(std::string_view chat) {
  std::lock_guard guard(m_returned_mutex);
  auto it = m_returned.find(chat);
  if (it == m_returned.end()) return {};
  std::vector<QueuedRequest> returned = std::move(it->second);
  m_returned.erase(it);
  return returned;
}

// The unnamed lock is the caller's proof that it holds the queue lock; locking again here would
// deadlock.
std::vector<QueuedRequest> RequestQueue::take_queue(const Lock&, std::string_view chat) {
  auto it = m_queues.find(chat);
  if (it == m_queues.end()) return {};
  std::vector<QueuedRequest> requests = std::move(it->second);
  m_queues.erase(it);
  return requests;
}

void RequestQueue::put_front(const Lock&, std::string_view chat, std::vector<QueuedRequest> requests) {
  if (requests.empty()) return;
  auto it = m_queues.find(chat);
  if (it == m_queues.end()) it = m_queues.emplace(std::string(chat), std::vector<QueuedRequest>{}).first;
  auto& queue = it->second;
  // Keeps the order given: a, b put before a waiting c gives a, b, c.
  queue.insert(queue.begin(), std::make_move_iterator(requests.begin()), std::make_move_iterator(requests.end()));
}

void RequestQueue::append_returned(std::string_view chat, const std::vector<QueuedRequest>& requests) {
  if (requests.empty()) return;
  std::lock_guard guard(m_returned_mutex);
  auto it = m_returned.find(chat);
  if (it == m_returned.end()) it = m_returned.emplace(std::string(chat), std::vector<QueuedRequest>{}).first;
  it->second.insert(it->second.end(), requests.begin(), requests.end());
}

}  // namespace lumo::platform
