// The application's set-up once the event loop is ready: the steps of the start that need the
// loop (the first window) or may wait (the git check), and the settings that are no longer
// offered. The steps that must come before any command (the children's search path, the
// recovery of interrupted restores and workspaces) run earlier, in run().
#pragma once

#include "app/App.h"
#include "platform/Forward.h"

namespace lumo::surfaces {
class Bubble;
}
namespace lumo::workspace {
class GitRunner;
}

namespace lumo::app {

struct SetupParts {
  App& app;
  const platform::DataFolder& data;
  const workspace::GitRunner& git;
  // Started by the system at login: no window opens by itself.
  bool at_login = false;
  // The credential vault; none without a data folder.
  platform::Vault* vault = nullptr;
  // The speech bubble beside the notch bar, whose window the start makes; none: no bubble.
  surfaces::Bubble* bubble = nullptr;
};

// Runs on the event-loop thread when it is ready; never fails (each step logs its own failure).
// Makes the notch bar; the hub opens beside it unless the system started the program at login.
void setup_app(const SetupParts& parts);

// Turns off the voice modes that are no longer offered ("voice_router", "voice_super",
// "voice_super_plus" stored as true) and logs which; "voice_mega" stays.
void retire_voice_modes(const platform::DataFolder& data, base::Logger& log);

}  // namespace lumo::app
