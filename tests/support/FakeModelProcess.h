// The fake model API server (tests/fakes/model/server.mjs) as a child of a test or a benchmark:
// it answers from a script on a free loopback port and logs every request it saw. And what
// Claude Code needs to talk to it alone, the script step that has an agent write a file, and a
// read of the requests it logged.
#pragma once

#include "platform/PipeStreams.h"
#include "platform/ProcessCommand.h"
#include "records/HarnessId.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

// Claude Code's environment for the fake model server on `port`: its address and a key, and
// nothing fetched or reported beside the turn. The caller adds the HOME it runs in.
inline platform::EnvPairs claude_offline_env(const std::string& port) {
  return {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port},
          {"ANTHROPIC_API_KEY", "sk-ant-test-key"},
          {"DISABLE_AUTOUPDATER", "1"},
          {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
          {"DISABLE_TELEMETRY", "1"},
          {"DISABLE_ERROR_REPORTING", "1"},
          {"CLAUDE_CODE_MAX_RETRIES", "0"}};
}

// The model's step that has the agent write "hello.txt" in its work folder ("{CWD}") with its own
// file tool: Codex runs a command, the others write the file.
inline nlohmann::ordered_json write_hello_step(records::HarnessId harness) {
  switch (harness) {
    case records::HarnessId::Codex:
      return {{"text", "I'll create the file."},
              {"tool",
               {{"name", "exec_command"},
                {"id", "call_fake_exec_1"},
                {"input", {{"cmd", "echo 'hello from the fake model' > hello.txt"}, {"workdir", "{CWD}"}}}}}};
    case records::HarnessId::Gemini:
      return {{"text", "I'll create the file."},
              {"tool",
               {{"name", "write_file"},
                {"input", {{"file_path", "{CWD}/hello.txt"}, {"content", "hello from the fake model\n"}}}}}};
    case records::HarnessId::OpenCode:
      return {{"text", "I'll create the file."},
              {"tool",
               {{"name", "write"},
                {"id", "call_fake_write_1"},
                {"input", {{"filePath", "{CWD}/hello.txt"}, {"content", "hello from the fake model\n"}}}}}};
    default:
      return {{"text", "I'll create the file."},
              {"tool",
               {{"name", "write"},
                {"id", "call_fake_write_1"},
                {"input", {{"path", "{CWD}/hello.txt"}, {"content", "hello from the fake model\n"}}}}}};
  }
}

// The bodies of the requests in the server's log `log` that offered tools: an agent's turns' own
// requests, not the titles it asks for beside them.
inline std::vector<nlohmann::ordered_json> tool_requests(const std::filesystem::path& log) {
  std::vector<nlohmann::ordered_json> bodies;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("body") || !entry["body"].is_object()) continue;
    const nlohmann::ordered_json& body = entry["body"];
    if (body.contains("tools") && body["tools"].is_array() && !body["tools"].empty()) bodies.push_back(body);
  }
  return bodies;
}

class FakeModelProcess {
 public:
  // The server for the script file `script`, logging to `log`, run by `node`; its own errors go
  // to `errors` (a benchmark keeps them off its table).
  FakeModelProcess(const std::filesystem::path& script, const std::filesystem::path& log,
                   const std::filesystem::path& node = "node",
                   platform::Stdio errors = platform::Stdio::Inherit) {
    platform::ProcCommand command(node.string());
    command.args({std::string(LUMO_FAKES_DIR) + "/model/server.mjs", script.string(), log.string(), "0"});
    command.set_stdin(platform::Stdio::Null).set_stdout(platform::Stdio::Pipe).set_stderr(errors);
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
  ~FakeModelProcess() {
    if (m_child) {
      (void)m_child->kill();  // best effort: the server is ours alone
      (void)m_child->wait();
    }
  }
  FakeModelProcess(const FakeModelProcess&) = delete;
  FakeModelProcess& operator=(const FakeModelProcess&) = delete;

  // 0 when it didn't start.
  int port() const { return m_port; }

 private:
  std::optional<platform::ChildProcess> m_child;
  int m_port = 0;
};

}  // namespace lumo::testing
