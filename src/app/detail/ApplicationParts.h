// The application's parts made before the agents' services, group by group in the order they are
// made (and, reversed, end): shared by the files that make them, wire them and run and end the
// application.
#pragma once

#include "app/AgentServices.h"
#include "app/Application.h"
#include "app/detail/BackendParts.h"
#include "app/detail/GitParts.h"
#include "app/detail/HandleParts.h"
#include "app/detail/LiveVoiceParts.h"
#include "app/detail/NotchParts.h"
#include "app/detail/RunningParts.h"
#include "app/detail/UsageParts.h"
#include "app/detail/VoiceAudioParts.h"
#include "app/detail/WindowParts.h"
#include "app/detail/WorkspaceParts.h"

#include <memory>

namespace lumo::app::detail {

struct Parts {
  explicit Parts(Prepared& prepared);
  // The voice's reachability check, made before the agents' services, lets go of their HTTP
  // client; then each part ends by its destructor, in the reverse order of its making.
  ~Parts();
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  platform::DataFolder& data;
  base::Runtime& runtime;
  base::Clock& clock;
  base::Logger& log;
  shell::Shell& shell;

  UsageParts usage;
  WindowParts windows;
  GitParts git_parts;
  NotchParts notch;
  WorkspaceParts workspaces;
  RunningParts running;
  VoiceAudioParts audio;
  HandleParts handle;
  BackendParts server;
  LiveVoiceParts live;
  // Made by the application once the parts above are: the agents' services (registry, updates,
  // model catalogues, the drivers' neighbours).
  std::unique_ptr<AgentServices> agent_services;
};

}  // namespace lumo::app::detail
