/*
 * Builds GTK menu widgets from the shell's menu entries and rewrites their accelerators into the
 * text GTK can parse. menu_item_widget() uses gtk_accelerator_text() for the hint beside the
 * label, and leaves the entry's id on the widget so that an "activate" handler can tell which
 * entry was chosen.
 */
#include "shell/detail/GtkMenuItem.h"

namespace lumo::shell::detail {

// "CmdOrCtrl+Shift+Q" in GTK's form, "<Control><Shift>Q".
std::string gtk_accelerator_text(std::string_view accelerator) {
  std::string text;
  while (true) {
    const std::size_t plus = accelerator.find('+');
    // What follows the last separator is the key and is copied unchanged. A plus at the very end
    // belongs to the key and does not separate.
    if (plus == std::string_view::npos || plus + 1 == accelerator.size()) break;
    const std::string_view modifier = accelerator.substr(0, plus);
    if (modifier == "CmdOrCtrl" || modifier == "Ctrl" || modifier == "Control" || modifier == "CommandOrControl")
      text += "<Control>";
    else if (modifier == "Shift")
      text += "<Shift>";
    else if (modifier == "Alt" || modifier == "Option")
      text += "<Alt>";
    else if (modifier == "Super" || modifier == "Cmd" || modifier == "Command" || modifier == "Meta")
      text += "<Super>";
    // Reached for unknown modifiers too, which are dropped from the result.
    accelerator.remove_prefix(plus + 1);
  }
  return text + std::string(accelerator);
}

GtkWidget* menu_item_widget(const MenuItem& item) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = item.kind == MenuItem::Kind::Check ? gtk_check_menu_item_new_with_label(item.label.c_str())
                                                         : gtk_menu_item_new_with_label(item.label.c_str());
  // Setting the check can itself emit "activate", so it is done before the caller has connected a
  // handler.
  if (item.kind == MenuItem::Kind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
  if (!item.accelerator.empty()) {
    // Shown beside the label; the menu itself takes no keyboard shortcut.
    const std::string shown = gtk_accelerator_text(item.accelerator);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (GTK_IS_ACCEL_LABEL(child)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(shown.c_str(), &key, &mods);
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
    }
  }
  // The widget keeps its own copy of the id, freed with it, so `item` need not outlive the menu.
  // Separators return earlier and carry no id.
  g_object_set_data_full(G_OBJECT(widget), "lumo-item", g_strdup(item.id.c_str()), g_free);
  return widget;
}

}  // namespace lumo::shell::detail
