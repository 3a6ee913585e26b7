// The requests a stopped turn hands back to its chat's message box while Lumo quits: the page's
// drafts end with Lumo, so they are kept in the chat's folder ("returned.json", a list of queued
// requests) until the chat is opened again, where the message box takes them as it takes those of
// any stop. A missing file is an empty list.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/QueuedRequest.h"

#include <string_view>
#include <vector>

namespace lumo::store {

// Adds the requests after those kept already.
Result<void> keep_returned_requests(const platform::DataFolder& data, std::string_view project_folder,
                                    std::string_view sid,
                                    const std::vector<records::QueuedRequest>& requests);
// The requests kept for the chat, in order, taken out: the file goes.
std::vector<records::QueuedRequest> take_kept_returned_requests(const platform::DataFolder& data,
                                                                std::string_view project_folder,
                                                                std::string_view sid);

}  // namespace lumo::store
