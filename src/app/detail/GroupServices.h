// Each group's services, as the commands reach them, made of the application's parts and wiring.
#pragma once

#include "backend/Services.h"
#include "chains/Services.h"
#include "commands/AppServices.h"
#include "harness/Services.h"
#include "platform/Services.h"
#include "store/Services.h"
#include "surfaces/Services.h"
#include "terminal/Services.h"
#include "turn/Services.h"
#include "voice/Services.h"
#include "workspace/Services.h"

namespace lumo::app::detail {

struct Parts;
struct Wiring;

struct GroupServices {
  // Everything they reach must outlive them.
  GroupServices(Parts& parts, Wiring& wiring);
  // Named by the groups: the types are spelled from the top so that no member hides its group.
  lumo::platform::Services platform;
  lumo::store::Services store;
  lumo::workspace::Services workspace;
  lumo::harness::Services harness;
  lumo::backend::Services backend;
  lumo::turn::Services turn;
  lumo::voice::Services voice;
  lumo::commands::AppServices app;
  lumo::surfaces::Services surfaces;
  lumo::terminal::Services terminal;
  lumo::chains::Services chains;
};

}  // namespace lumo::app::detail
