/*
 * Checks ids against an ASCII whitelist; the session check builds on the chat check.
 */
#include "base/Ids.h"

#include <algorithm>

namespace lumo::base {

bool is_valid_chat_id(std::string_view id) {
  static constexpr std::size_t kMaxChatIdLength = 128;
  if (id.empty() || id.size() > kMaxChatIdLength) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool is_valid_agent_session_id(std::string_view id) {
  // front() needs a character, and the first test rejects empty ids.
  return is_valid_chat_id(id) && id.front() != '-';
}

}  // namespace lumo::base
