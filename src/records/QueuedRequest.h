// A request waiting in a chat's queue while its agent works, as the front end sees it in the
// replies of `chat_queue` and `chat_take_returned`, and as the requests a quit handed back are
// kept in their chat's folder until the chat is opened again.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

// The written part of a queued request; the queue keeps the voice's delivery information and
// its own flags beside it.
struct QueuedRequest {
  std::string id;  // a random version-4 UUID, lower-case and hyphenated
  std::string text;
  std::vector<std::string> paths;  // attached files, in the order given
  std::uint64_t ts = 0;            // when it was queued, Unix milliseconds
  bool voice = false;              // it came from the voice

  bool operator==(const QueuedRequest&) const = default;
};

// The compact array, "[]" when empty: the reply of `chat_queue` and `chat_take_returned`, and
// the form the requests a quit handed back are kept in.
std::string queued_request_list_reply(const std::vector<QueuedRequest>& list);
// A list in that form.
Result<std::vector<QueuedRequest>> read_queued_request_list(std::string_view text);

}  // namespace lumo::records
