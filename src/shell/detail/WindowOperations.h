// The shell's window operations as pages ask for them ("plugin:window|<operation>"), carried out
// on a window backend, with the answers in the pages' JSON form.
#pragma once

#include "records/JsonValue.h"
#include "shell/detail/WindowBackend.h"

#include <optional>
#include <string_view>

namespace lumo::shell::detail {

// `spec` is the window's as it was created. "get_all_windows" is the shell's own (it knows every
// window); any other operation this does not know is "not available in this shell".
Result<JsonText> run_window_operation(WindowBackend& backend, const WindowSpec& spec, std::string_view operation,
                                      const records::JsonValue& args);

// A number among a window operation's arguments: flat, or under "value" (and its "data") as the
// pages send sizes and positions; nullopt when missing or not a number.
std::optional<double> window_arg_number(const records::JsonValue& args, std::string_view key);

}  // namespace lumo::shell::detail
