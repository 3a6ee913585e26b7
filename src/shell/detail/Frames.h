// The bridge's wire form: one JSON object per WebSocket text frame.
//   page to core: {"type":"invoke","id":<n>,"cmd":"<command>","args":{...}}
//                 {"type":"emit","event":"<name>","payload":<value>}
//   core to page: {"type":"reply","id":<n>,"ok":true,"value":<value>}
//                 {"type":"reply","id":<n>,"ok":false,"error":"<text>"}
//                 {"type":"event","event":"<name>","payload":<value>}
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"
#include "shell/Invocation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumo::shell::detail {

struct InvokeFrame {
  std::uint64_t id = 0;
  std::string command;
  records::JsonValue args;
  std::optional<DuplicateKey> duplicate;
};

struct EmitFrame {
  std::string event;
  JsonText payload;
  // Set when the page named a target window ("to"); the event then goes to that label only.
  std::optional<std::string> to;
};

using PageFrame = std::variant<InvokeFrame, EmitFrame>;

// A frame from a page, read by base::parse_json: nesting deeper than base::kMaxJsonDepth levels,
// the frame's own object counted, is refused. A refused frame comes back as an error that holds
// the id of the call when that can be told safely, also from a frame that is not JSON (the top
// object's "id", given once and read whole, of a frame not sent as an emit), so the page's call
// is still answered. Time is linear in the frame's length.
struct FrameError {
  std::optional<std::uint64_t> id;
  std::string message;
};
std::variant<PageFrame, FrameError> parse_page_frame(std::string_view text);

// The id of the call in a frame that can't be taken whole (not JSON, or only the start of one too
// large to read), under the rule above: the top object's "id", given once and read whole, of a
// frame not sent as an emit. Builds no tree, so any depth is fine.
std::optional<std::uint64_t> refused_frame_id(std::string_view text);

// A reply: the value's JSON text when `ok`, else the error's text, with `kind` beside it when not
// empty.
std::string reply_frame(std::uint64_t id, bool ok, std::string_view body, std::string_view kind = {});
// A successful reply in three pieces, so a large value goes out without being copied into the
// frame: reply_value_start(id), the value's JSON text, kReplyFrameEnd.
std::string reply_value_start(std::uint64_t id);
inline constexpr std::string_view kReplyFrameEnd = "}";
std::string event_frame(std::string_view event, std::string_view payload_json);

}  // namespace lumo::shell::detail
