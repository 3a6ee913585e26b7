// The two lists that keep agent sessions out of a project's chat list: "deleted.json" (the chats
// the user deleted) and "agent_internal.json" (agent sessions the program started for itself).
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct Deleted {
  std::string id;  // the chat's agent session id when it had one, else the chat's own id
  std::string harness;
  std::string title;
  std::uint64_t at = 0;

  bool operator==(const Deleted&) const = default;
};

// The list as "deleted.json" holds it: indented, oldest first.
std::string write_deleted_json(const std::vector<Deleted>& list);
// One bad element refuses the whole list.
Result<std::vector<Deleted>> parse_deleted_json(std::string_view text);
// The list after deleting a chat: any record with the same id removed, `record` appended.
std::vector<Deleted> with_chat_deleted(std::vector<Deleted> list, Deleted record);

// "agent_internal.json": the ids sorted in byte order, one per line.
std::string write_agent_internal_json(const std::set<std::string>& ids);
Result<std::set<std::string>> parse_agent_internal_json(std::string_view text);
// Adds the non-empty ids; true when the set grew (only then is the file written again).
bool add_agent_internal_ids(std::set<std::string>& set, const std::vector<std::string>& ids);

}  // namespace lumo::records
