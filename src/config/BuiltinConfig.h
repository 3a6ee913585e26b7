// The application's built-in configuration: identity, the one window that exists from the start
// (the notch bar, label "main"), the pages' security settings, the asset scope, icons and the
// update plugin's settings. Everything is a constant compiled into the program.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace lumo::config {

inline constexpr std::string_view kProductName = "Lumo";
inline constexpr std::string_view kVersion = "0.4.178";
inline constexpr std::string_view kIdentifier = "com.brellin.talkloom";
inline constexpr std::string_view kUserAgent = "Lumo/0.4.178";

// Every window label of the application; a label names the front-end view its window shows.
inline constexpr std::array<std::string_view, 9> kWindowLabels = {
    "main", "hub", "board", "progress", "ask", "review", "quit", "onboarding", "bubble"};

// The content security policy of every page the shell serves. Scripts come only from the
// application's own origin (no inline script); the bridge's WebSocket is the only other place a
// page may connect to.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ws://127.0.0.1:*; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A window's attributes as the shell creates it. Unset optionals leave the shell's default.
struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view content = "index.html";
  Size inner_size;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool create_at_start = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool accept_first_mouse = false;
  bool fullscreen = false;
  bool maximized = false;
  bool center = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool link_previews = true;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view authors;
  std::string_view description;
  std::string_view library_name;
  // The windows of the configuration: exactly one, `main`, the notch bar, which the desktop
  // surfaces make when they start it (create_at_start is off). Every other window is made by
  // code when it is first needed.
  std::span<const WindowConfig> windows;
  std::string_view content_security_policy;
  // Paths the asset protocol may serve ("$HOME" the user's home; "*" one path component, "**"
  // any number). The core widens the scope at run time (AssetScope).
  std::span<const std::string_view> asset_scope;
  // Development builds load the front end from here instead of the embedded assets.
  std::string_view dev_url;
  std::span<const std::string_view> icons;
  // The update verification key (Base64 of a minisign public key file) and how an update installs.
  std::string_view updater_pubkey;
  std::string_view updater_install_mode;
};

// The configuration; built once, immutable.
const AppConfig& builtin_config();

}  // namespace lumo::config
