// The window capability "default": which of the shell's own operations a page may call. Every
// window of the application shares it; the application's own commands are not subject to it.
#pragma once

#include <span>
#include <string_view>

namespace lumo::config {

// The labels the capability grants (matched exactly).
std::span<const std::string_view> capability_windows();

// Every operation the capability grants, by qualified name ("plugin:<group>|<operation>").
std::span<const std::string_view> capability_operations();

// Whether a page in the window `label` may call the shell operation `qualified_name`
// ("plugin:window|start_dragging"). Only local pages (the embedded front end) are granted
// anything; a window whose label is not in the capability gets nothing.
bool capability_allows(std::string_view qualified_name, std::string_view label, bool local_page);

}  // namespace lumo::config
