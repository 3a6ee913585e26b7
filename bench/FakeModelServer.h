// The fake model API server of tests/fakes/model as a child of a benchmark: it answers from a
// script on a free loopback port and logs every request it saw.
#pragma once

#include "platform/PipeStreams.h"
#include "platform/ProcessCommand.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::bench {

// What Claude Code needs to talk to the fake model server on `port` alone: its address and key,
// and nothing fetched or reported beside the turn.
inline platform::EnvPairs claude_offline_env(const std::string& port) {
  return {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port},
          {"ANTHROPIC_API_KEY", "sk-ant-bench-key"},
          {"DISABLE_AUTOUPDATER", "1"},
          {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
          {"DISABLE_TELEMETRY", "1"},
          {"DISABLE_ERROR_REPORTING", "1"},
          {"CLAUDE_CODE_MAX_RETRIES", "0"}};
}

class FakeModelServer {
 public:
  FakeModelServer(const std::filesystem::path& script, const std::filesystem::path& log) {
    platform::ProcCommand command("node");
    command.args({std::string(LUMO_FAKES_DIR) + "/model/server.mjs", script.string(), log.string(), "0"});
    command.set_stdin(platform::Stdio::Null).set_stdout(platform::Stdio::Pipe).set_stderr(platform::Stdio::Null);
    auto child = platform::command_spawn(command);
    if (!child) return;
    m_child.emplace(std::move(*child));
    std::string seen;
    char buffer[256];
    while (seen.find('\n') == std::string::npos) {
      auto got = platform::read_pipe(m_child->stdout_pipe(), buffer);
      if (!got || *got == 0) break;
      seen.append(buffer, *got);
    }
    if (auto at = seen.find("LISTENING "); at != std::string::npos) m_port = std::stoi(seen.substr(at + 10));
  }
  ~FakeModelServer() {
    if (m_child) {
      (void)m_child->kill();  // best effort: the server is ours alone
      (void)m_child->wait();
    }
  }
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  // 0 when it didn't start.
  int port() const { return m_port; }

 private:
  std::optional<platform::ChildProcess> m_child;
  int m_port = 0;
};

}  // namespace lumo::bench
