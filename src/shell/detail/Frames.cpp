#include "shell/detail/Frames.h"

#include "base/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace lumo::shell::detail {

namespace {

using Json = nlohmann::ordered_json;

// Parses `text`, noting the first name that occurs twice in one object. The path of member names
// from the top is kept, so the duplicate can be placed under the payload key that holds it.
struct DuplicateScan {
  struct Level {
    bool object = false;
    std::vector<std::string> names;
    std::string key;  // the member name this level is the value of
  };
  std::vector<Level> levels;
  std::string pending_key;
  std::optional<std::vector<std::string>> duplicate_path;  // member names from the top, then the name

  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        levels.push_back(Level{event == Json::parse_event_t::object_start, {}, pending_key});
        pending_key.clear();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case Json::parse_event_t::key: {
        std::string name = parsed.get<std::string>();
        if (!levels.empty() && levels.back().object) {
          auto& names = levels.back().names;
          if (!duplicate_path && std::find(names.begin(), names.end(), name) != names.end()) {
            std::vector<std::string> path;
            for (std::size_t i = 1; i < levels.size(); ++i)
              path.push_back(levels[i].key);
            path.push_back(name);
            duplicate_path = std::move(path);
          }
          names.push_back(name);
        }
        pending_key = std::move(name);
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  }
};

std::optional<std::uint64_t> frame_id(const Json& frame) {
  auto it = frame.find("id");
  if (it == frame.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

std::variant<PageFrame, FrameError> parse_page_frame(std::string_view text) {
  DuplicateScan scan;
  Json frame = Json::parse(text.begin(), text.end(), std::ref(scan), /*allow_exceptions=*/false);
  if (frame.is_discarded()) return FrameError{std::nullopt, "the frame is not JSON"};
  if (!frame.is_object()) return FrameError{std::nullopt, "the frame is not a JSON object"};
  // A name given twice in the frame itself makes it ambiguous (which "type", which "id"?).
  if (scan.duplicate_path && scan.duplicate_path->size() == 1)
    return FrameError{frame_id(frame), "the frame names \"" + scan.duplicate_path->front() + "\" twice"};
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
    if (scan.duplicate_path && scan.duplicate_path->front() == "args") {
      const auto& path = *scan.duplicate_path;
      invoke.duplicate = DuplicateKey{path[1], path.back()};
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
    if (payload != frame.end())
      emit.payload.text = payload->dump(-1, ' ', false, Json::error_handler_t::replace);
    auto to = frame.find("to");
    if (to != frame.end() && to->is_string()) emit.to = to->get<std::string>();
    return PageFrame(std::move(emit));
  }
  return FrameError{frame_id(frame), "the frame type is unknown"};
}

std::string reply_frame(std::uint64_t id, bool ok, std::string_view body) {
  std::string out;
  out.reserve(48 + body.size());
  out += "{\"type\":\"reply\",\"id\":";
  out += std::to_string(id);
  if (ok) {
    out += ",\"ok\":true,\"value\":";
    out += body;
  } else {
    out += ",\"ok\":false,\"error\":";
    base::append_json_string(out, body);
  }
  out += '}';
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
