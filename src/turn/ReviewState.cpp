#include "turn/ReviewState.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

records::JsonValue ReviewState::get() const {
  std::lock_guard guard(m_mutex);
  return m_record ? *m_record : records::JsonValue();
}

std::optional<std::string> ReviewState::instruction() const {
  std::lock_guard guard(m_mutex);
  if (!m_record) return std::nullopt;
  const auto& value = m_record->get();
  if (!value.is_object()) return std::string();
  auto found = value.find("instruction");
  if (found == value.end() || !found->is_string()) return std::string();
  return found->get<std::string>();
}

void ReviewState::set(records::JsonValue record) {
  std::lock_guard guard(m_mutex);
  m_record = std::move(record);
}

void ReviewState::set_waiting(records::JsonValue record, std::shared_ptr<ReviewReply> reply) {
  std::lock_guard guard(m_mutex);
  m_record = std::move(record);
  m_reply = std::move(reply);
  m_voice_decided.store(false);
}

records::JsonValue ReviewState::take() {
  std::lock_guard guard(m_mutex);
  records::JsonValue taken = m_record ? std::move(*m_record) : records::JsonValue();
  m_record.reset();
  return taken;
}

TakenReview ReviewState::take_decision() {
  std::lock_guard guard(m_mutex);
  TakenReview taken{std::move(m_reply), std::move(m_record)};
  m_reply.reset();
  m_record.reset();
  return taken;
}

bool ReviewState::set_instruction(std::string text) {
  std::lock_guard guard(m_mutex);
  if (!m_record || !m_record->get().is_object()) return false;
  nlohmann::ordered_json record = m_record->get();
  record["instruction"] = std::move(text);
  m_record = records::JsonValue(std::move(record));
  return true;
}

}  // namespace lumo::turn
