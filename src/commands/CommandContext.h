// What every command reaches through the application handle: the shell (windows, events), the
// asynchronous runtime, the log, the clock and the user's data folder, and each group's services.
// Every member is a reference: the application makes all of them before the first command runs.
#pragma once

#include "backend/Services.h"
#include "base/Forward.h"
#include "chains/Services.h"
#include "commands/AppServices.h"
#include "harness/Services.h"
#include "platform/Forward.h"
#include "platform/Services.h"
#include "store/Services.h"
#include "surfaces/Services.h"
#include "terminal/Services.h"
#include "turn/Services.h"
#include "voice/Services.h"
#include "workspace/Services.h"

namespace lumo::base {
class Runtime;
}
namespace lumo::shell {
class Shell;
}

namespace lumo::commands {

struct CommandContext {
  shell::Shell& shell;
  base::Runtime& runtime;
  base::Logger& log;
  base::Clock& clock;
  const platform::DataFolder& data;
  platform::Services& platform;
  store::Services& store;
  workspace::Services& workspace;
  harness::Services& harness;
  backend::Services& backend;
  turn::Services& turn;
  voice::Services& voice;
  AppServices& app;
  surfaces::Services& surfaces;
  terminal::Services& terminal;
  chains::Services& chains;
};

}  // namespace lumo::commands
