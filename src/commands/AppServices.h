// The application's own parts as commands reach them: its windows opened on the window thread,
// what the hub is opened for, the state the user left, what a chat runs beside its agent and where
// link icons are looked for. Everything is a reference: the application makes one of each, and the
// parts not built yet are their do-nothing stand-ins.
#pragma once

namespace lumo::surfaces {
class NotchPlacer;
class NotchInputCommands;
}

namespace lumo::commands {

class AppWindows;
class ChatSideWork;
class HubHandOver;
class LastStateRestore;
struct LinkIconSource;

struct AppServices {
  AppWindows& windows;
  HubHandOver& hub;
  LastStateRestore& last_state;
  // A chat's in-app terminals and run script, which ending the chat ends.
  ChatSideWork& side_work;
  const LinkIconSource& link_icons;
  // The notch bar's placement and areas, on the commands' own desktop connection.
  surfaces::NotchPlacer& notch_place;
  // The notch's pointer test and the floating windows' drag commands.
  surfaces::NotchInputCommands& notch_input;
};

}  // namespace lumo::commands
