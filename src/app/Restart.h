// The last step of a restart of the application: the event loop ends, the application closes as
// at a quit (letting go of its single-instance lock and its bridge port), and the program is
// started again with the same arguments before this copy exits.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "platform/ProcessCommand.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumo::app {

struct App;

// Set once a restart is asked for; the application's run reads it after its loop.
class RestartRequest {
 public:
  void request() { m_requested.store(true); }
  bool requested() const { return m_requested.load(); }

 private:
  std::atomic<bool> m_requested{false};
};

// Asks for the restart and ends the event loop; the program starts again once this copy has
// closed. From any thread.
void restart_app(App& app);

// The command that starts the program again: `program` (the running program's path; a program
// file replaced while it ran is read at its path, without the system's " (deleted)" mark) with
// `args` after the program's own name.
platform::ProcCommand restart_command(const std::filesystem::path& program, std::span<const std::string> args);

// Starts the program again, away from this copy's process group; a failure is logged and kept in
// the error log.
void start_again(std::span<const std::string> args, const platform::DataFolder& data);

}  // namespace lumo::app
