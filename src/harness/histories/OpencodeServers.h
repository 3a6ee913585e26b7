// OpenCode's local server as a history cut uses it, and the servers started before a cut needs
// one. The server takes a second or two to start; an undo in an OpenCode chat therefore starts the
// server for the chat's work folder at once (start_ahead), and the cut before the chat's next turn
// takes it (take) and finds it answering. A server no cut took within the keeping time is stopped,
// and so is every server still kept when the set goes.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "platform/ChildOutput.h"
#include "platform/ProcessCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::base {
class Logger;
}  // namespace lumo::base
namespace lumo::platform {
class ChildRegistry;
struct ProgramContext;
}  // namespace lumo::platform

namespace lumo::harness {

// How long a server started ahead waits for its cut.
inline constexpr std::chrono::minutes kOpencodeServerKeep{5};

// One running "opencode serve" in a job of its own. It takes a loopback port itself (port 0: the
// one it likes best when that is free, else any) and names it in its output.
struct OpencodeServer {
  platform::ChildProcess process;
  // Its standard output, line by line, read on a thread of its own until the output ends (or the
  // channel is closed).
  std::shared_ptr<platform::LineChannel> output;
  std::optional<std::uint16_t> port;  // once its output has named it
  // The reading of the output, ended and waited for with the server.
  platform::OutputReader reader;
  // Its standard error, read the same way: the last line says why a server ended before it listened.
  std::shared_ptr<platform::LineChannel> errors;
  platform::OutputReader error_reader;
};

// The port of OpenCode's line "opencode server listening on http://127.0.0.1:<port>"; none for
// any other line.
std::optional<std::uint16_t> opencode_listening_port(std::string_view line);

// Starts "opencode serve" on loopback in the work folder with the variables; it is listening
// once opencode_server_base answers. Errors: "OpenCode isn't installed", "couldn't start OpenCode
// (<why>)".
Result<OpencodeServer> start_opencode_server(const platform::ProgramContext& programs,
                                             platform::ChildRegistry& children, const std::filesystem::path& work_folder,
                                             const platform::EnvPairs& env, base::Logger& log);

// "http://127.0.0.1:<port>" once the server has said where it listens, its output looked at
// every `poll` until `deadline` or Lumo quits. Errors: "it ended before it listened" (with the last
// line it wrote to its standard error, if any), "it named no address", "Lumo is quitting".
Result<std::string> opencode_server_base(OpencodeServer& server, base::Clock& clock, base::MonoTime deadline,
                                         std::chrono::milliseconds poll);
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
