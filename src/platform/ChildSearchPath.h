// The children's search path: composed at start-up from the login environment, the agents' tool
// folders, git's folder and the PATH Lumo was started with, and extended after installs. It is
// kept here under a lock and handed to every child as its PATH; Lumo's own environment is never
// changed while other threads run.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

struct ProgramContext;

class ChildSearchPath {
 public:
  // The process-wide search path, starting from the PATH Lumo was started with.
  static ChildSearchPath& process();

  explicit ChildSearchPath(std::string inherited) : m_value(std::move(inherited)) {}
  ChildSearchPath(const ChildSearchPath&) = delete;
  ChildSearchPath& operator=(const ChildSearchPath&) = delete;

  // What children get as PATH and what program search reads.
  std::string current() const;
  void set(std::string value);

 private:
  mutable std::mutex m_mutex;
  std::string m_value;
};

// The folder of the git that `find_git_exe` finds, as text; nullopt when there is none.
std::optional<std::string> git_exe_dir(const ProgramContext& context);
// The parts split at `separator`, each entry trimmed, empty entries and entries equal (byte for
// byte) to one already taken dropped, joined with `separator`. Earlier parts take precedence.
std::string path_join_unique(const std::vector<std::string>& parts, char separator);
// Composes the search path at start-up from the login environment's PATH, the tool folders that
// exist, git's folder and the inherited value; logs one line with the counts. The user's own
// search path comes first (Windows: the login's, then the known folders, then the inherited one;
// POSIX: the inherited one, then the login's), so that its order decides which program runs.
void setup_child_path(ChildSearchPath& path, const ProgramContext& context, base::Clock& clock,
                      base::Logger& log);
// Adds what the login environment's PATH and git's folder hold that the current value lacks,
// behind the current entries. True when the value changed.
bool refresh_child_path(ChildSearchPath& path, const ProgramContext& context, base::Logger& log);

}  // namespace lumo::platform
