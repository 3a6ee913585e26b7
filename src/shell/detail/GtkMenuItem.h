// One entry of a GTK menu made from the shell's MenuItem: the popup menus' and the tray's. Part of
// the GTK module (GtkModule.h).
#pragma once

#include "shell/Shell.h"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace lumo::shell::detail {

// "CmdOrCtrl+Shift+Q" in GTK's form, "<Control><Shift>Q".
std::string gtk_accelerator_text(std::string_view accelerator);

// The widget of `item`: a separator, or an item or check item with its label, its check and its
// accelerator shown beside it, carrying its id as the data "lumo-item". The caller connects
// "activate".
GtkWidget* menu_item_widget(const MenuItem& item);

}  // namespace lumo::shell::detail
