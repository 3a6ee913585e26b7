// The chats waiting for an agent's usage limit to reset, to be continued by themselves:
// "resume.json" in the data folder, changed under its lock by this process and others.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/AutoResumes.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lumo::store {

// The waiting list; empty when the file is missing or unreadable. A plan that does not read is
// skipped with a line logged; a file that is no JSON list is set aside, never read as empty.
std::vector<records::Plan> read_auto_resumes(const platform::DataFolder& data);
// Adds the chat's plan, replacing an earlier one of the same chat.
Result<void> add_auto_resume(const platform::DataFolder& data, records::Plan plan);
// Takes the chat's plan out of the list; none when it had none. Error when the list could not be
// rewritten (the plan then stays).
Result<std::optional<records::Plan>> take_auto_resume(const platform::DataFolder& data, std::string_view sid);

}  // namespace lumo::store
