#include "shell/detail/WindowOperations.h"

#include "base/JsonWriter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::shell::detail {

namespace {

using Json = nlohmann::ordered_json;

JsonText json_bool(bool value) {
  return JsonText{value ? "true" : "false"};
}

Result<JsonText> done(Result<void> result) {
  TRY(std::move(result));
  return JsonText::null();
}

}  // namespace

std::optional<double> window_arg_number(const records::JsonValue& args, std::string_view key) {
  const Json& a = args.get();
  if (!a.is_object()) return std::nullopt;
  const Json* v = &a;
  if (a.contains("value") && a["value"].is_object()) v = &a["value"];
  if (v->contains("data") && (*v)["data"].is_object()) v = &(*v)["data"];
  auto it = v->find(key);
  if (it == v->end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

Result<JsonText> run_window_operation(WindowBackend& backend, const WindowSpec& spec, std::string_view operation,
                                      const records::JsonValue& args) {
  const std::string_view label = spec.label;
  struct Action {
    std::string_view operation;
    WindowAction action;
  };
  static constexpr Action kActions[] = {
      {"show", WindowAction::Show},     {"hide", WindowAction::Hide},     {"close", WindowAction::Close},
      {"set_focus", WindowAction::Focus}, {"center", WindowAction::Center}, {"start_dragging", WindowAction::StartDragging},
  };
  for (const Action& a : kActions)
    if (operation == a.operation) return done(backend.act(label, a.action));

  if (operation == "set_size") {
    auto width = window_arg_number(args, "width"), height = window_arg_number(args, "height");
    if (!width || !height) return Error("set_size needs a width and a height");
    return done(backend.set_size(label, *width, *height));
  }
  if (operation == "set_position") {
    auto x = window_arg_number(args, "x"), y = window_arg_number(args, "y");
    if (!x || !y) return Error("set_position needs x and y");
    return done(backend.set_position(label, *x, *y));
  }

  // What the window was made with, which no operation changes.
  const config::WindowConfig& a = spec.attributes;
  if (operation == "title") {
    std::string out;
    base::append_json_string(out, spec.title);
    return JsonText{std::move(out)};
  }
  if (operation == "is_decorated") return json_bool(a.decorations);
  if (operation == "is_resizable") return json_bool(a.resizable);
  if (operation == "is_always_on_top") return json_bool(a.always_on_top);
  if (operation == "is_minimized" || operation == "is_fullscreen") return json_bool(false);

  // What the window system knows.
  WindowState state = TRY(backend.state(label));
  if (operation == "is_visible") return json_bool(state.visible);
  if (operation == "is_focused") return json_bool(state.focused);
  if (operation == "is_maximized") return json_bool(state.maximized);
  if (operation == "inner_size" || operation == "outer_size")
    return JsonText{fmt::format("{{\"width\":{},\"height\":{}}}", state.width, state.height)};
  if (operation == "inner_position" || operation == "outer_position")
    return JsonText{fmt::format("{{\"x\":{},\"y\":{}}}", state.x, state.y)};
  if (operation == "scale_factor") return JsonText{fmt::format("{:.1f}", state.scale)};
  return Error(fmt::format("plugin:window|{} is not available in this shell", operation));
}

}  // namespace lumo::shell::detail
