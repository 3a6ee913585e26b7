// Automatic continues: chats waiting for an agent's usage limit to reset, to be continued by
// themselves. "resume.json" holds the list (indented); the record has no compact form.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct Plan {
  std::string folder;
  std::string sid;
  std::string harness;
  std::string account;      // the chat's Account id, or "default"
  std::uint64_t at = 0;     // when the limit resets
  std::uint32_t tries = 0;  // automatic continues the chat had had when the entry was made

  bool operator==(const Plan&) const = default;
};

// The body of "resume.json". As with the chains, a failed write is an error, never an empty list.
Result<std::string> write_resume_json(const std::vector<Plan>& plans);

// The whole text of "resume.json"; one bad entry refuses the whole list.
Result<std::vector<Plan>> parse_resume_json(std::string_view text);

// Removes every entry of `plan.sid` and appends `plan`: one entry per chat.
void replace_chat_plan(std::vector<Plan>& plans, Plan plan);
// Takes out the first entry of `sid`.
std::optional<Plan> take_chat_plan(std::vector<Plan>& plans, std::string_view sid);

}  // namespace lumo::records
