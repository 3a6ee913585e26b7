// Small records of the desktop shell: a screen rectangle and edge, the notch window's wanted
// placement sent by the front end, the last session's state kept under "last_state" in the
// settings, and the reply about the open-at-login entry.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::records {

// A rectangle in screen pixels: {"x","y","w","h"}, or [x, y, w, h] when read.
struct R {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;

  bool operator==(const R&) const = default;
};

// Written as "top", "bottom", "left", "right"; reading is case-sensitive.
enum class Edge { Top, Bottom, Left, Right };

// The notch window's wanted placement (the argument `want` of notch_win_place); read only.
struct Want {
  Edge edge = Edge::Top;
  double pos = 0;  // where the window's middle stands along the edge, 0..1 (clamped by the placement)
  double w = 0;    // logical pixels
  double h = 0;
  std::optional<std::string> monitor;  // the monitor's device name
  std::optional<R> monitor_rect;       // that monitor's rectangle in physical pixels

  bool operator==(const Want&) const = default;
};

// What the user left open, reopened at the next start.
struct LastState {
  std::optional<std::string> folder;
  std::optional<std::string> sid;
  bool hub_open = false;
  bool voice_on = false;
  bool muted = false;
  bool silent = false;

  bool operator==(const LastState&) const = default;
};

// The state the start-up restore works from, and what it reports it brought back; not stored.
struct Restore {
  std::optional<std::string> folder;
  std::optional<std::string> sid;
  bool hub = false;
  bool voice = false;
  bool muted = false;
  bool silent = false;

  bool operator==(const Restore&) const = default;
};

// The reply of login_item_status and login_item_set. `state` is "on", "off", "other" or
// "unavailable"; `detail` is written only when not empty.
struct LoginItemStatus {
  std::string state;
  std::string detail;

  bool operator==(const LoginItemStatus&) const = default;
};

nlohmann::ordered_json rect_to_value(const R& rect);
// Whether the point lies in `rect`: left and top inside, right and bottom outside.
bool rect_contains(const R& rect, std::int64_t x, std::int64_t y);
std::string_view edge_name(Edge edge);

// Readers from JSON value trees (command arguments, the settings). A value tree holds each member
// name once, so no repeated key arises; errors carry no position.
Result<R> deserialize_rect(const nlohmann::ordered_json& value);
Result<Edge> deserialize_edge(const nlohmann::ordered_json& value);
// Objects only; unknown members (also "monitorRect") are ignored.
Result<Want> deserialize_want(const nlohmann::ordered_json& value);

// All six members, "folder" and "sid" as null when none; stored under "last_state".
nlohmann::ordered_json write_last_state(const LastState& state);
// The state under "last_state" of the settings. Only an object reads, and each member it knows
// must be of its kind (a flag a JSON boolean, "folder" and "sid" a text or null); anything else
// gives the whole default state, so half a record never restores. Other members are ignored.
LastState read_last_state(const nlohmann::ordered_json& settings);
Restore restore_from(const LastState& state);
// "[lumo] reopened: " and the state with its field names, for the start-up restore's log.
std::string reopened_log_line(const Restore& restore);

// Compact JSON text.
std::string login_item_status_response(const LoginItemStatus& status);
LoginItemStatus login_item_on();
LoginItemStatus login_item_off();
// Another copy of the program, at `program`, is registered to open at login.
LoginItemStatus login_item_other(std::string_view program);
// The program cannot find its own file.
LoginItemStatus login_item_unavailable();

}  // namespace lumo::records
