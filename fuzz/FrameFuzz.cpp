// The bridge's page frames: any text a page can send in one WebSocket text frame. Besides not
// crashing, the frames the core writes back around what it read (a reply naming the error, an
// event carrying an emitted payload) must be JSON objects that say the same again.
#include "FuzzKit.h"
#include "shell/detail/Frames.h"

#include <nlohmann/json.hpp>

using namespace lumo;
using nlohmann::ordered_json;

namespace {

ordered_json parse_object(const std::string& text, std::string_view what) {
  ordered_json value = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(value.is_object(), std::string(what) + " is not a JSON object: " + text);
  return value;
}

void check_error_reply(const shell::detail::FrameError& error) {
  const std::uint64_t id = error.id.value_or(0);
  ordered_json reply = parse_object(shell::detail::reply_frame(id, false, error.message), "an error reply");
  FUZZ_CHECK(reply["error"] == error.message, "the error reply changed the message");
  FUZZ_CHECK(reply["id"] == id, "the error reply changed the id");
  FUZZ_CHECK(!error.message.empty(), "an empty error message");
}

void check_emit(const shell::detail::EmitFrame& emit) {
  FUZZ_CHECK(!emit.event.empty(), "an emit frame without an event name was taken");
  FUZZ_CHECK(fuzz::nlohmann_accepts(emit.payload.text), "the payload text is not JSON: " + emit.payload.text);
  ordered_json event = parse_object(shell::detail::event_frame(emit.event, emit.payload.text), "an event");
  FUZZ_CHECK(event["event"] == emit.event, "the event frame changed the event name");
  FUZZ_CHECK(event["payload"] == ordered_json::parse(emit.payload.text),
             "the event frame changed the payload");
}

void check_invoke(const shell::detail::InvokeFrame& invoke) {
  const std::string value = invoke.args.dump();
  ordered_json reply = parse_object(shell::detail::reply_frame(invoke.id, true, value), "a reply");
  FUZZ_CHECK(reply["value"] == ordered_json::parse(value), "the reply changed the value: " + value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = shell::detail::parse_page_frame(text);
  if (auto* error = std::get_if<shell::detail::FrameError>(&parsed)) {
    check_error_reply(*error);
    return 0;
  }
  if (fuzz::nesting_depth(text) > fuzz::kCheckDepth) return 0;
  auto& frame = std::get<shell::detail::PageFrame>(parsed);
  if (auto* emit = std::get_if<shell::detail::EmitFrame>(&frame))
    check_emit(*emit);
  else
    check_invoke(std::get<shell::detail::InvokeFrame>(frame));
  return 0;
}
