// The fake model API server (tests/fakes/model/server.mjs) as a child process for one test: it
// serves the GET answers of a script on 127.0.0.1 and logs every request it saw.
#pragma once

#include "FakeModelProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::harness {

class FakeModelServer {
 public:
  // `get` maps a path to {"status", "body"} or {"status", "text"}.
  explicit FakeModelServer(const nlohmann::json& get)
      : m_process(written_script(m_dir, get), m_dir.path() / "log.jsonl") {
    EXPECT_NE(m_process.port(), 0) << "the fake model server did not start";
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_process.port()); }
  // The requests logged so far: {method, url, headers}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> seen;
    std::ifstream log(m_dir.path() / "log.jsonl");
    for (std::string line; std::getline(log, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && entry.contains("method")) seen.push_back(entry);
    }
    return seen;
  }

 private:
  static std::filesystem::path written_script(const testing::TempDir& dir, const nlohmann::json& get) {
    const auto script = dir.path() / "script.json";
    testing::write_text(script, nlohmann::json{{"steps", nlohmann::json::array()}, {"get", get}}.dump());
    return script;
  }

  testing::TempDir m_dir;
  testing::FakeModelProcess m_process;
};

}  // namespace lumo::harness
