// The project's read marks `read.json`: for each agent, when it last finished reading the project
// for the first time, so that the turn runner asks an agent to read a project once.
#pragma once

#include "platform/Forward.h"
#include "records/HarnessId.h"

#include <string_view>

namespace lumo::store {

// Sets the agent's mark to now; other members stay. A file that is not a JSON object is set
// aside and replaced. Failures are dropped.
void mark_project_read(const platform::DataFolder& data, std::string_view folder, records::HarnessId agent);

// Whether `read.json` holds a mark for the agent; a missing or unreadable file holds none.
bool project_read_marked(const platform::DataFolder& data, std::string_view folder, records::HarnessId agent);

}  // namespace lumo::store
