/*
 * Converts window rectangles, edges, placement requests, the last session's state and the
 * login-item status to and from JSON. Reads from a value tree go through read_value_tree, which
 * tidies the error text. The rectangle, edge and Want readers pass errors on, whereas
 * read_last_state turns every failure into a default state. That state then goes through
 * restore_from, and reopened_log_line describes the result.
 */
#include "records/WindowPlacement.h"

#include "base/JsonWriter.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

namespace lumo::records {

namespace {

// The index is the numeric value of the Edge, both when reading and in edge_name, so this order
// must match the enumerators.
constexpr std::array<std::string_view, 4> kEdgeNames = {"top", "bottom", "left", "right"};

}  // namespace

template <>
struct ValueReader<Edge> {
  static Result<Edge> read(JsonReader& r) {
    std::string name = TRY(r.read_text());
    for (std::size_t i = 0; i < kEdgeNames.size(); ++i)
      if (name == kEdgeNames[i]) return static_cast<Edge>(i);
    return r.error_at_previous(
        fmt::format("unknown variant `{}`, expected one of `top`, `bottom`, `left`, `right`", name));
  }
};

template <>
struct RecordKeys<R> {
  static constexpr std::string_view name = "R";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("x", &R::x), required("y", &R::y), required("w", &R::w), required("h", &R::h));
};

// edge, pos, w and h must be present; the two monitor keys may be missing. There is no array_form
// here, unlike R.
template <>
struct RecordKeys<Want> {
  static constexpr std::string_view name = "Want";
  static constexpr auto fields = std::make_tuple(
      required("edge", &Want::edge), required("pos", &Want::pos), required("w", &Want::w),
      required("h", &Want::h), key("monitor", &Want::monitor), key("monitor_rect", &Want::monitor_rect));
};

template <>
struct RecordKeys<LastState> {
  static constexpr std::string_view name = "LastState";
  static constexpr auto fields =
      std::make_tuple(key("folder", &LastState::folder), key("sid", &LastState::sid),
                      key("hub_open", &LastState::hub_open), key("voice_on", &LastState::voice_on),
                      key("muted", &LastState::muted), key("silent", &LastState::silent));
};

// An empty detail leaves its key out, so login_item_on is written as just {"state":"on"}.
template <>
struct RecordKeys<LoginItemStatus> {
  static constexpr std::string_view name = "LoginItemStatus";
  static constexpr auto fields = std::make_tuple(key("state", &LoginItemStatus::state),
                                                 key("detail", &LoginItemStatus::detail).if_not_empty());
};

namespace {

// A value tree has no text positions, so its messages leave out the position the reader names.
template <class T>
Result<T> read_value_tree(const nlohmann::ordered_json& value) {
  auto record = from_json_value<T>(value);
  if (record) return record;
  std::string message = record.error().message();
  // Cuts from the last " at line " to the end; a message without one is kept whole.
  if (auto at = message.rfind(" at line "); at != std::string::npos) message.resize(at);
  return Error(std::move(message), base::ErrorKind::InvalidData);
}

}  // namespace

// The left and top edges belong to the rectangle, the right and bottom ones do not: with x 100 and
// w 50, 149 is inside and 150 is outside. Rectangles that touch therefore share no point, and one
// of zero width or height contains nothing. The sums are made in 64 bits so a rectangle near the
// end of a narrower range does not overflow.
bool rect_contains(const R& rect, std::int64_t x, std::int64_t y) {
  return rect.x <= x && x < std::int64_t{rect.x} + rect.w && rect.y <= y && y < std::int64_t{rect.y} + rect.h;
}

nlohmann::ordered_json rect_to_value(const R& rect) {
  return to_json_value(rect);
}

// Indexes the table without a check, so the Edge must be one of the four named values.
std::string_view edge_name(Edge edge) {
  return kEdgeNames[static_cast<std::size_t>(edge)];
}

Result<R> deserialize_rect(const nlohmann::ordered_json& value) {
  return read_value_tree<R>(value);
}

Result<Edge> deserialize_edge(const nlohmann::ordered_json& value) {
  return read_value_tree<Edge>(value);
}

Result<Want> deserialize_want(const nlohmann::ordered_json& value) {
  return read_value_tree<Want>(value);
}

nlohmann::ordered_json write_last_state(const LastState& state) {
  return to_json_value(state);
}

// Never reports an error: settings that are not an object, a missing "last_state" and an
// unreadable one all give the default state. One bad member discards the whole saved state, not
// just that member.
LastState read_last_state(const nlohmann::ordered_json& settings) {
  if (!settings.is_object()) return {};
  auto found = settings.find("last_state");
  if (found == settings.end()) return {};
  auto state = read_value_tree<LastState>(*found);
  return state ? std::move(*state) : LastState{};
}

// Filled by position. The four flags at the end have to stay in the order of Restore's members,
// since swapped flags would still compile.
Restore restore_from(const LastState& state) {
  return {state.folder, state.sid, state.hub_open, state.voice_on, state.muted, state.silent};
}

std::string reopened_log_line(const Restore& restore) {
  // An absent value prints as bare none while a folder really called none prints as "none" in
  // quotes. JSON escaping also keeps a line break in a path from splitting the log line.
  auto text = [](const std::optional<std::string>& value) {
    if (!value) return std::string("none");
    std::string quoted;
    base::append_json_string(quoted, *value);
    return quoted;
  };
  return fmt::format("[lumo] reopened: folder={} sid={} hub={} voice={} muted={} silent={}",
                     text(restore.folder), text(restore.sid), restore.hub, restore.voice, restore.muted,
                     restore.silent);
}

std::string login_item_status_response(const LoginItemStatus& status) {
  return to_json_text(status);
}

LoginItemStatus login_item_on() {
  return {"on", ""};
}

LoginItemStatus login_item_off() {
  return {"off", ""};
}

// The program text goes into the detail as given, so the user can see which copy is registered.
LoginItemStatus login_item_other(std::string_view program) {
  return {"other", fmt::format("Another copy of Lumo opens at login: {}", program)};
}

LoginItemStatus login_item_unavailable() {
  return {"unavailable", "Lumo couldn't find its own program file."};
}

}  // namespace lumo::records
