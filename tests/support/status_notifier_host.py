#!/usr/bin/env python3
"""A StatusNotifier host for the tray's tests, on the session bus that DBUS_SESSION_BUS_ADDRESS names.

  serve           owns org.kde.StatusNotifierWatcher and org.kde.StatusNotifierHost-<pid>, records the
                  items that register; prints "ready" once it owns both names and "registered
                  <service> <path>" for each item, then runs until it is stopped
  items           prints the registered items as JSON: their properties (Id, Title, ToolTip, Menu,
                  IconName, ...) and their com.canonical.dbusmenu layout
  click <label>   sends the "clicked" event for the menu entry labelled <label> of the first item
  secondary       asks the first item for its secondary activation (a middle click on the icon)
  draw            pops the first item's menu up as a GTK menu over the bottom right corner of the
                  screen (DISPLAY), prints "shown" once it is on the screen, then runs until stopped

Nothing here is Lumo's: it speaks the StatusNotifierItem and dbusmenu protocols as desktop panels do.
"""
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def say(line):
    print(line, flush=True)


def serve():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = []  # "<service><path>" as hosts list them
    watches = {}
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def emit(signal, args):
        bus.emit_signal(None, WATCHER_PATH, WATCHER, signal, args)

    def item_gone(_bus, name):
        for entry in [e for e in items if e.startswith(name + "/")]:
            items.remove(entry)
            emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))
            say("unregistered " + entry)

    def on_call(_bus, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (given,) = params.unpack()
            service, path = (sender, given) if given.startswith("/") else (given, "/StatusNotifierItem")
            entry = service + path
            if entry not in items:
                items.append(entry)
                if service not in watches:
                    watches[service] = Gio.bus_watch_name_on_connection(
                        bus, service, Gio.BusNameWatcherFlags.NONE, None, item_gone)
                emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
                say("registered %s %s" % (service, path))
        invocation.return_value(None)

    def on_get(_bus, _sender, _path, _iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    bus.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_get, None)
    owned = set()

    def acquired(_bus, name):
        owned.add(name)
        if len(owned) == 2:
            say("ready")

    def lost(_bus, name):
        say("lost " + name)
        loop.quit()

    for name in (WATCHER, "org.kde.StatusNotifierHost-%d" % os.getpid()):
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


def call(bus, service, path, iface, method, args, reply_type=None):
    return bus.call_sync(service, path, iface, method, args,
                         GLib.VariantType.new(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def registered(bus):
    reply = call(bus, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), "(v)")
    for entry in reply.unpack()[0]:
        slash = entry.index("/")
        yield entry[:slash], entry[slash:]


def layout_of(node):
    ident, props, children = node
    entry = {"id": ident}
    entry.update(props)
    if children:
        entry["children"] = [layout_of(child) for child in children]
    return entry


def describe(bus, service, path):
    props = call(bus, service, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})").unpack()[0]
    item = {"service": service, "path": path}
    item.update({k: v for k, v in props.items() if isinstance(v, (str, int, bool, list, tuple))})
    menu = props.get("Menu")
    if menu:
        reply = call(bus, service, menu, MENU_IFACE, "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        item["layout"] = layout_of(reply.unpack()[1]).get("children", [])
    return item


def first_item(bus):
    found = list(registered(bus))
    if not found:
        sys.exit("no item is registered")
    return describe(bus, *found[0])


def click(bus, label):
    item = first_item(bus)
    for entry in item.get("layout", []):
        if entry.get("label") == label:
            call(bus, item["service"], item["Menu"], MENU_IFACE, "Event",
                 GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), 0)))
            return
    sys.exit("no menu entry labelled %r" % label)


def draw(bus):
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk

    item = first_item(bus)
    menu = Gtk.Menu()
    for entry in item.get("layout", []):
        if entry.get("type") == "separator":
            menu.append(Gtk.SeparatorMenuItem())
        else:
            menu.append(Gtk.MenuItem(label=entry.get("label", "").replace("_", "", 1)))
    menu.show_all()
    # An anchor where a panel's tray sits: the bottom right corner, above a 30 px panel.
    anchor = Gtk.Window(type=Gtk.WindowType.POPUP)
    screen = anchor.get_screen()
    anchor.set_default_size(1, 1)
    anchor.move(screen.get_width() - 24, screen.get_height() - 32)
    anchor.show()

    def shown(*_):
        GLib.timeout_add(50, lambda: say("shown") or False)

    menu.connect("map-event", shown)
    menu.attach_to_widget(anchor, None)
    from gi.repository import Gdk
    rect = Gdk.Rectangle()
    rect.x, rect.y, rect.width, rect.height = 0, 0, 1, 1
    GLib.idle_add(lambda: menu.popup_at_rect(anchor.get_window(), rect, Gdk.Gravity.NORTH_WEST,
                                             Gdk.Gravity.SOUTH_EAST, None) or False)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
    Gtk.main()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "serve":
        return serve()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if mode == "items":
        print(json.dumps([describe(bus, *found) for found in registered(bus)]))
    elif mode == "click" and len(sys.argv) == 3:
        click(bus, sys.argv[2])
    elif mode == "secondary":
        item = first_item(bus)
        call(bus, item["service"], item["path"], ITEM_IFACE, "SecondaryActivate", GLib.Variant("(ii)", (0, 0)))
    elif mode == "draw":
        draw(bus)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
