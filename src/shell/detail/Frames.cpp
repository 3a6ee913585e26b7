#include "shell/detail/Frames.h"

#include "base/JsonReader.h"
#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "base/Text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace lumo::shell::detail {

namespace {

using Json = nlohmann::ordered_json;

std::optional<std::uint64_t> frame_id(const Json& frame) {
  auto it = frame.find("id");
  if (it == frame.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Reads a frame that is refused as a whole as far as it goes, for the one thing worth taking from
// it: the id of the call, so that the page's call is answered instead of waiting for ever. An id
// is taken only when it is safe to answer: the top object's own "id" (one inside the arguments
// is not the frame's), given once, an unsigned integer read whole (the parser went on to the next
// member or the closing brace, so a number cut short is never taken for another call's id), in
// a frame not sent as an emit (which expects no reply). Builds no tree, so any depth is fine.
class IdScan {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t value) {
    if (m_depth == 1 && m_key == "id") m_unsettled = value;
    return true;
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t& value) {
    if (m_depth == 1 && m_key == "type") (value == "emit" ? m_emit : m_other_type) = true;
    return true;
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    if (m_depth != 1) return true;
    settle();
    m_key = name;
    if (m_key == "id") ++m_ids;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<std::uint64_t> id() const {
    if (m_ids != 1 || (m_emit && !m_other_type)) return std::nullopt;
    return m_id;
  }
  bool too_deep() const { return m_deepest > base::kMaxJsonDepth; }

 private:
  bool open() {
    m_deepest = std::max(m_deepest, ++m_depth);
    return true;
  }
  bool close() {
    if (m_depth == 1) settle();
    --m_depth;
    return true;
  }
  // The member before is whole: the parser has read past it.
  void settle() {
    if (m_unsettled) m_id = std::exchange(m_unsettled, std::nullopt);
  }

  std::size_t m_depth = 0;
  std::size_t m_deepest = 0;
  std::string m_key;  // the name of the top object's member being read
  std::size_t m_ids = 0;
  std::optional<std::uint64_t> m_unsettled;
  std::optional<std::uint64_t> m_id;
  bool m_emit = false;
  bool m_other_type = false;
};

IdScan scan_frame(std::string_view text) {
  IdScan scan;
  // The scan keeps what it found before a syntax error.
  (void)Json::sax_parse(text.begin(), text.end(), &scan);
  return scan;
}

}  // namespace

std::optional<std::uint64_t> refused_frame_id(std::string_view text) {
  return scan_frame(text).id();
}

std::variant<PageFrame, FrameError> parse_page_frame(std::string_view text) {
  std::optional<base::JsonDuplicate> duplicate;
  auto parsed = base::parse_json(text, duplicate);
  if (!parsed) {
    IdScan scan = scan_frame(text);
    if (scan.too_deep())
      return FrameError{scan.id(), fmt::format("the frame nests deeper than {} levels", base::kMaxJsonDepth)};
    // The parser's reason and place go with it: a page's call that fails so (a pasted text with
    // half of a character in it, a lone surrogate) tells the user what to look for. The reason
    // quotes the frame's bytes, which need not be UTF-8, and goes back in a text frame.
    return FrameError{scan.id(), "the frame is not JSON: " + base::to_valid_utf8(parsed.error().message())};
  }
  Json& frame = *parsed;
  if (!frame.is_object()) return FrameError{std::nullopt, "the frame is not a JSON object"};
  // A name given twice in the frame itself makes it ambiguous (which "type", which "id"?).
  if (duplicate && duplicate->path.empty())
    return FrameError{refused_frame_id(text), "the frame names \"" + duplicate->name + "\" twice"};
  auto type = frame.find("type");
  if (type == frame.end() || !type->is_string()) return FrameError{frame_id(frame), "the frame has no type"};

  if (*type == "invoke") {
    auto id = frame_id(frame);
    if (!id) return FrameError{std::nullopt, "the invoke frame has no id"};
    auto cmd = frame.find("cmd");
    if (cmd == frame.end() || !cmd->is_string())
      return FrameError{id, "the invoke frame has no command name"};
    InvokeFrame invoke;
    invoke.id = *id;
    invoke.command = cmd->get<std::string>();
    // A duplicate inside the arguments is the command's to refuse, naming its argument.
    if (duplicate && duplicate->path.front() == "args") {
      const auto& path = duplicate->path;
      invoke.duplicate = DuplicateKey{path.size() > 1 ? path[1] : duplicate->name, duplicate->name};
    }
    auto args = frame.find("args");
    if (args != frame.end()) invoke.args = records::JsonValue(std::move(*args));
    return PageFrame(std::move(invoke));
  }
  if (*type == "emit") {
    auto event = frame.find("event");
    if (event == frame.end() || !event->is_string() || event->get_ref<const std::string&>().empty())
      return FrameError{std::nullopt, "the emit frame has no event name"};
    EmitFrame emit;
    emit.event = event->get<std::string>();
    auto payload = frame.find("payload");
    if (payload != frame.end()) emit.payload.text = base::compact_json(*payload);
    auto to = frame.find("to");
    if (to != frame.end() && to->is_string()) emit.to = to->get<std::string>();
    return PageFrame(std::move(emit));
  }
  return FrameError{frame_id(frame), "the frame type is unknown"};
}

namespace {

void append_reply_start(std::string& out, std::uint64_t id, bool ok) {
  out += "{\"type\":\"reply\",\"id\":";
  out += std::to_string(id);
  out += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":";
}

}  // namespace

std::string reply_frame(std::uint64_t id, bool ok, std::string_view body, std::string_view kind) {
  std::string out;
  out.reserve(56 + body.size() + kind.size());
  append_reply_start(out, id, ok);
  if (ok) {
    out += body;
  } else {
    base::append_json_string(out, body);
    if (!kind.empty()) {
      out += ",\"kind\":";
      base::append_json_string(out, kind);
    }
  }
  out += kReplyFrameEnd;
  return out;
}

std::string reply_value_start(std::uint64_t id) {
  std::string out;
  append_reply_start(out, id, true);
  return out;
}

std::string event_frame(std::string_view event, std::string_view payload_json) {
  std::string out;
  out.reserve(40 + event.size() + payload_json.size());
  out += "{\"type\":\"event\",\"event\":";
  base::append_json_string(out, event);
  out += ",\"payload\":";
  out += payload_json;
  out += '}';
  return out;
}

}  // namespace lumo::shell::detail
