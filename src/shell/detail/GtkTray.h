// The desktop backend's tray icon: a StatusNotifierItem through libayatana-appindicator, whose
// menu the desktop's host (the panel) draws from the item's com.canonical.dbusmenu layout. Part of
// the GTK module (GtkModule.h): GTK and the indicator library stay out of the program.
#pragma once

#include "base/Result.h"
#include "shell/Shell.h"

#include <memory>

namespace lumo::shell::detail {

class GtkTray {
 public:
  // The icon with its menu; on the GTK loop thread, whose loop delivers its clicks. An error when
  // the session bus has no StatusNotifier host: such a desktop would never show the icon.
  static Result<std::unique_ptr<GtkTray>> create(TraySpec spec, TrayHandlers handlers);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  struct Parts;

 private:
  explicit GtkTray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> m_parts;
};

}  // namespace lumo::shell::detail
