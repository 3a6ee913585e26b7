// What the platform group offers the groups above it once the application runs: the git status
// as onboarding and the settings show it, the running agent turns with the requests that wait
// for them and each turn's live events, and the desktop's global shortcuts. Everything is a reference: the application makes one of
// each and keeps it for its whole life.
#pragma once

namespace lumo::platform {

class GitStatus;
class GlobalHotkeys;
class LiveEvents;
class RequestQueue;
class TurnRegistry;

struct Services {
  GitStatus& git_status;
  TurnRegistry& turns;
  RequestQueue& request_queue;
  LiveEvents& live_events;
  // Taken again from the settings when one of the hotkeys changes.
  GlobalHotkeys& hotkeys;
};

}  // namespace lumo::platform
