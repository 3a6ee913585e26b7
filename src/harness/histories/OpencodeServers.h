// OpenCode's local server as a history cut uses it, and the servers started before a cut needs
// one. The server takes a second or two to start; an undo in an OpenCode chat therefore starts the
// server for the chat's work folder at once (start_ahead), and the cut before the chat's next turn
// takes it (take) and finds it answering. A server no cut took within the keeping time is stopped,
// and so is every server still kept when the set goes.
#pragma once

#include "base/Result.h"
#include "platform/ProcessCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::base {
class Clock;
class Logger;
}  // namespace lumo::base
namespace lumo::platform {
class ChildRegistry;
struct ProgramContext;
}  // namespace lumo::platform

namespace lumo::harness {

// How long a server started ahead waits for its cut.
inline constexpr std::chrono::minutes kOpencodeServerKeep{5};

// One running "opencode serve" on a loopback port, in a job of its own.
struct OpencodeServer {
  platform::ChildProcess process;
  std::uint16_t port = 0;
  std::string base() const;  // "http://127.0.0.1:<port>"
};

// Starts "opencode serve" on a free loopback port in the work folder with the variables.
// Errors: "OpenCode isn't installed", the port's error, "couldn't start OpenCode (<why>)".
Result<OpencodeServer> start_opencode_server(const platform::ProgramContext& programs,
                                             platform::ChildRegistry& children, const std::filesystem::path& work_folder,
                                             const platform::EnvPairs& env, base::Logger& log);
// Ends the server and whatever it started, and waits for it.
void stop_opencode_server(platform::ChildRegistry& children, OpencodeServer& server);

class OpencodeServers {
 public:
  // Everything must outlive the set. The clock times the keeping.
  OpencodeServers(const platform::ProgramContext& programs, platform::ChildRegistry& children, base::Clock& clock,
                  base::Logger& log, std::chrono::milliseconds keep = kOpencodeServerKeep);
  OpencodeServers(const OpencodeServers&) = delete;
  OpencodeServers& operator=(const OpencodeServers&) = delete;
  ~OpencodeServers();

  // Starts a server for the work folder and variables, unless one is kept for them already (its
  // time is then renewed). A server that can't be started is logged and left.
  void start_ahead(const std::filesystem::path& work_folder, const platform::EnvPairs& env);
  // The server kept for the work folder and variables, handed over while it still runs (the caller
  // stops it); none otherwise.
  std::optional<OpencodeServer> take(const std::filesystem::path& work_folder, const platform::EnvPairs& env);

 private:
  struct Kept {
    std::filesystem::path work_folder;
    platform::EnvPairs env;
    std::chrono::steady_clock::time_point until;
    OpencodeServer server;
  };
  void keep_watch();

  const platform::ProgramContext& m_programs;
  platform::ChildRegistry& m_children;
  base::Clock& m_clock;
  base::Logger& m_log;
  std::chrono::milliseconds m_keep;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Kept> m_kept;
  bool m_closing = false;
  std::thread m_watch;  // stops servers whose time is up; started with the first server
};

}  // namespace lumo::harness
