/*
 * Writes and reads lists of queued requests through one key table, so a list written here reads
 * back in the same form.
 */
#include "records/QueuedRequest.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

namespace lumo::records {

template <>
struct RecordKeys<QueuedRequest> {
  // No key is required: {} reads as a request with empty texts, no paths, time 0 and voice false.
  static constexpr auto fields = std::make_tuple(
      key("id", &QueuedRequest::id), key("text", &QueuedRequest::text), key("paths", &QueuedRequest::paths),
      key("ts", &QueuedRequest::ts), key("voice", &QueuedRequest::voice));
};

std::string queued_request_list_reply(const std::vector<QueuedRequest>& list) {
  return to_json_text(list);
}

Result<std::vector<QueuedRequest>> read_queued_request_list(std::string_view text) {
  return read_json<std::vector<QueuedRequest>>(text);
}

}  // namespace lumo::records
