#include "config/BuiltinConfig.h"

namespace lumo::config {

namespace {

// The notch bar: a small frameless, transparent bar above other windows and out of the taskbar;
// the notch code places and sizes it. It is made by the desktop surfaces when they start it, not
// at start: until they draw and place it, it would be an empty window in the corner of the screen
// (a start opens the hub instead).
constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = kProductName,
    .content = "index.html",
    .inner_size = {222, 40},
    .create_at_start = false,
    .resizable = false,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .decorations = false,
    .transparent = true,
    .shadow = false,
    .always_on_top = true,
    .always_on_bottom = false,
    .skip_taskbar = true,
    .visible = true,
    .focus = false,
    .focusable = true,
    .accept_first_mouse = true,
    .fullscreen = false,
    .maximized = false,
    .center = false,
    .visible_on_all_workspaces = false,
    .content_protected = false,
    .drag_drop = true,
    .zoom_hotkeys = false,
    .browser_extensions = false,
    .incognito = false,
    .link_previews = true,
};

constexpr WindowConfig kWindows[] = {kMainWindow};

constexpr std::string_view kAssetScope[] = {
    "$HOME/.lumo/**",
    "$HOME/**/.lumo-uploads/**",
    "$HOME/.lumo/workspaces/*/*/.lumo-uploads/**",
    "$HOME/Lumo/workspaces/*/*/.lumo-uploads/**",
};

constexpr std::string_view kIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// The public half of the update signing key: Base64 of a minisign public key file (its comment
// line names the key id). The secret half signs releases and is never part of the program.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjA1N0RFQTdBNjk1MzNBMgpSV1NpTTVXbXA5NVhZTnU1R054"
    "VEVoNnNJSkRoWW1SREFsUk4xRU4vR1RwdlFvZmlnK3BqY1lhTAo=";

constexpr AppConfig kConfig{
    .product_name = kProductName,
    .version = kVersion,
    .identifier = kIdentifier,
    .authors = "Brellin",
    .description = "Lumo notch bar \u2014 standalone widget",
    .library_name = "talkloom",
    .windows = kWindows,
    .content_security_policy = kContentSecurityPolicy,
    .asset_scope = kAssetScope,
    .dev_url = "http://localhost:1420",
    .icons = kIcons,
    .updater_pubkey = kUpdaterPubkey,
    .updater_install_mode = "passive",
};

}  // namespace

const AppConfig& builtin_config() {
  return kConfig;
}

}  // namespace lumo::config
