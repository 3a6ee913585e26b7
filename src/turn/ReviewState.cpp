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

records::JsonValue ReviewState::take() {
  std::lock_guard guard(m_mutex);
  records::JsonValue taken = m_record ? std::move(*m_record) : records::JsonValue();
  m_record.reset();
  return taken;
}

}  // namespace lumo::turn
