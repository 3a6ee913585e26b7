// The running application: every part it builds, owned in the order it builds them so that they
// end in the reverse order, the command dispatcher over each group's services, and its event loop.
#pragma once

#include "app/CommandLine.h"
#include "base/Clock.h"
#include "base/Forward.h"
#include "base/Result.h"

#include <memory>
#include <span>
#include <string>

namespace lumo::base {
class Runtime;
}
namespace lumo::platform {
class DataFolder;
}
namespace lumo::shell {
class Shell;
class SingleInstance;
}  // namespace lumo::shell

namespace lumo::app {

namespace detail {
// The parts made before the agents' services, which may fail to start.
struct Parts;
// The agents' services and everything made with them: the turns, the watchers, each group's
// services and the commands.
struct Wiring;
}  // namespace detail

// What the process has made before the application is built. The data folder, the runtime and the
// shell's picture scope outlive the application; the shell and the single-instance lock are its.
struct Prepared {
  std::span<const std::string> args;
  base::MonoTime started;
  CommandLine command_line;
  platform::DataFolder& data;
  base::Runtime& runtime;
  base::Clock& clock;
  base::Logger& log;
  std::unique_ptr<shell::Shell> shell;
  // None without a home folder.
  std::unique_ptr<shell::SingleInstance> instance;
};

class Application {
 public:
  // An error when a part it can't run without fails to start.
  static Result<std::unique_ptr<Application>> create(Prepared prepared);
  // Ends each part in the reverse order of its making, by its own destructor, after the few steps
  // that cross between them: what calls in from outside, the server's exchanges and the usage
  // rounds stop first.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop on the calling (main) thread until the application exits; the exit code.
  int run();
  // Whether the program starts again once the application has ended.
  bool restart_requested() const;

 private:
  using Parts = detail::Parts;
  using Wiring = detail::Wiring;

  explicit Application(Prepared prepared);
  // The set-up's steps over the parts, for the loop's ready event.
  struct Setup;
  // The clean-up as the loop ends, in its order.
  void on_exit();
  // The exit at once, for a quit that a turn still running outlasts: nothing it uses is freed.
  [[noreturn]] void leave_with_turns_running();

  // Made before the parts, so the shell outlives all of them.
  Prepared m_prepared;
  // The set-up's steps reach the parts and the wiring; its jobs may still run while they end.
  std::unique_ptr<Setup> m_setup;
  std::unique_ptr<Parts> m_parts;
  std::unique_ptr<Wiring> m_wiring;
  // Why the parts could not be made.
  std::string m_failure;
};

}  // namespace lumo::app
