// The notch's four worker threads, started once per process: "notch-input" turns the pointer
// hook's messages into events for the pages and drags the floating windows, "notch-hook" runs the
// system-wide pointer hook, "notch-watch" runs the taskbar watch and "notch-shade" the shade
// sampler. They run until the application ends them.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/PointerHook.h"
#include "surfaces/NotchPlace.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumo::platform {
class Desktop;
}

namespace lumo::surfaces {

class NotchShadeSampler;
class NotchShared;
class NotchState;
class NotchWatch;
class SurfaceEvents;
class WatchValues;

// What the notch's own workers reach.
struct NotchParts {
  NotchShared& shared;
  NotchState& state;
  const WatchValues& watch;
  SurfaceEvents& events;
  base::Logger& log;
  DesktopOpener open_desktop;
  platform::PointerHookOptions hook;
};

// Body of "notch-input": takes the channel's messages until it is closed. `desk` is the thread's
// own connection, none without a window system (then only the bar's events go out).
void notch_input_thread(NotchShared& shared, SurfaceEvents& events, platform::Desktop* desk);

class NotchWorkers {
 public:
  // The watch and the sampler wake through NotchShared's wake-ups, which they set themselves;
  // either may be null (the tests of the hook run neither).
  NotchWorkers(NotchParts parts, NotchWatch* watch, NotchShadeSampler* shade);
  NotchWorkers(const NotchWorkers&) = delete;
  NotchWorkers& operator=(const NotchWorkers&) = delete;
  ~NotchWorkers();

  // Starts the four threads, in the order input, hook, watch, shade, the first time it is called
  // (from any thread); later calls do nothing.
  void start_notch();
  // Ends the threads and waits for them; nothing starts afterwards.
  void stop();

 private:
  void hook_thread();

  NotchParts m_parts;
  NotchWatch* m_watch;
  NotchShadeSampler* m_shade;
  std::mutex m_mutex;
  bool m_stopped = false;
  std::vector<std::thread> m_threads;
  // The hook while it runs, so that stop() can end it.
  platform::PointerHook* m_hook = nullptr;
};

}  // namespace lumo::surfaces
