/*
 * Holds one waiting request with its reply channel and owner under a single mutex, so a reader
 * sees them change together. Getters hand out copies made under the lock. The taking methods
 * differ in how much they remove: the record alone, or the record with its channel and owner.
 */
#include "turn/ReviewState.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::turn {

records::JsonValue ReviewState::get() const {
  std::lock_guard guard(m_mutex);
  return m_record ? *m_record : records::JsonValue();
}

std::optional<std::string> ReviewState::instruction() const {
  std::lock_guard guard(m_mutex);
  if (!m_record) return std::nullopt;
  const auto& value = m_record->get();
  // A record without a usable instruction gives "" and not nullopt, so the caller can tell it from
  // an empty window.
  if (!value.is_object()) return std::string();
  auto found = value.find("instruction");
  if (found == value.end() || !found->is_string()) return std::string();
  return found->get<std::string>();
}

void ReviewState::set(records::JsonValue record) {
  std::lock_guard guard(m_mutex);
  m_record = std::move(record);
}

void ReviewState::set_waiting(records::JsonValue record, std::shared_ptr<ReviewReply> reply, std::string owner) {
  std::shared_ptr<ReviewReply> earlier;
  {
    std::lock_guard guard(m_mutex);
    m_record = std::move(record);
    earlier = std::exchange(m_reply, std::move(reply));
    // Passing the channel that is already stored must not close it, since the new record still
    // waits on it.
    if (earlier == m_reply) earlier.reset();
    m_owner = std::move(owner);
    m_voice_decided.store(false);
  }
  // Closed after the lock is released, so a delivery woken by it can call back in here without
  // blocking.
  if (earlier) earlier->close();
}

std::string ReviewState::owner() const {
  std::lock_guard guard(m_mutex);
  return m_owner;
}

bool ReviewState::take_if_waiting_on(const std::shared_ptr<ReviewReply>& reply) {
  std::lock_guard guard(m_mutex);
  // A null `reply` would otherwise match an empty m_reply and wipe a record set without a channel.
  if (!reply || m_reply != reply) return false;
  m_reply.reset();
  m_record.reset();
  m_owner.clear();
  return true;
}

records::JsonValue ReviewState::take() {
  std::lock_guard guard(m_mutex);
  records::JsonValue taken = m_record ? std::move(*m_record) : records::JsonValue();
  // Moving from the optional's value leaves it engaged, so without the reset instruction() would
  // still see a request.
  m_record.reset();
  return taken;
}

TakenReview ReviewState::take_decision() {
  std::lock_guard guard(m_mutex);
  TakenReview taken{std::move(m_reply), std::move(m_record)};
  m_reply.reset();
  m_record.reset();
  m_owner.clear();
  return taken;
}

bool ReviewState::set_instruction(std::string text) {
  std::lock_guard guard(m_mutex);
  // A record that is text or an array is refused too, as the key access below would throw on it.
  if (!m_record || !m_record->get().is_object()) return false;
  nlohmann::ordered_json record = m_record->get();
  record["instruction"] = std::move(text);
  m_record = records::JsonValue(std::move(record));
  return true;
}

}  // namespace lumo::turn
