// What the platform group offers the groups above it once the application runs: the git status
// as onboarding and the settings show it, and the running agent turns with the requests that wait
// for them and each turn's live events. Everything is a reference: the application makes one of
// each and keeps it for its whole life.
#pragma once

namespace lumo::platform {

class GitStatus;
class LiveEvents;
class RequestQueue;
class TurnRegistry;

struct Services {
  GitStatus& git_status;
  TurnRegistry& turns;
  RequestQueue& request_queue;
  LiveEvents& live_events;
};

}  // namespace lumo::platform
