// The fake model API server (tests/fakes/model/server.mjs) as a child process for one test: it
// serves the GET answers of a script on 127.0.0.1 and logs every request it saw.
#pragma once

#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo::harness {

class FakeModelServer {
 public:
  // `get` maps a path to {"status", "body"} or {"status", "text"}.
  explicit FakeModelServer(const nlohmann::json& get) {
    const auto script = m_dir / "script.json";
    testing::write_text(script, nlohmann::json{{"steps", nlohmann::json::array()}, {"get", get}}.dump());
    int out[2];
    if (pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string server = std::string(LUMO_FAKES_DIR) + "/model/server.mjs";
      const std::string log = (m_dir / "log.jsonl").string();
      execlp("node", "node", server.c_str(), script.c_str(), log.c_str(), "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[256] = {};
    if (stream != nullptr && fgets(line, sizeof line, stream) != nullptr) std::sscanf(line, "LISTENING %d", &m_port);
    if (stream != nullptr) fclose(stream);
    EXPECT_NE(m_port, 0) << "the fake model server did not start";
  }
  ~FakeModelServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // The requests logged so far: {method, url, headers}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> seen;
    std::ifstream log(m_dir / "log.jsonl");
    for (std::string line; std::getline(log, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && entry.contains("method")) seen.push_back(entry);
    }
    return seen;
  }

 private:
  testing::TempDir m_dir;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace lumo::harness
