// What the agent registry's tests share: a program context over a temporary home and chosen
// folders, the fake agent programs of tests/fakes/agents, and the real agents of tests/agents.
#pragma once

#include "base/Clock.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"

#include "CaptureLogger.h"
#include "TempDir.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumo::harness::detect_test {

inline std::filesystem::path fake_agent_program() {
  return std::filesystem::path(LUMO_FAKES_DIR) / "agents" / "fake-agent";
}

inline std::filesystem::path real_agent_bin(std::string_view package, std::string_view program) {
  return std::filesystem::path(LUMO_TEST_AGENTS_DIR) / package / "node_modules" / ".bin" / program;
}

// Writes a fixture file, making its folders first.
inline void put_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  lumo::testing::write_text(path, text);
}

// Links the fake agent program into `folder` under each name.
inline void link_fakes(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  std::filesystem::create_directories(folder);
  for (const std::string& name : names)
    std::filesystem::create_symlink(fake_agent_program(), folder / name);
}

// A POSIX context: the given folders then the system's program folders (for node, npx and bash)
// as the search path, `home` as home, `env` as the variables the lookups read, no login path.
inline platform::ProgramContext detect_context(const std::filesystem::path& home,
                                               const std::vector<std::filesystem::path>& folders,
                                               std::map<std::string, std::string, std::less<>> env,
                                               base::Clock& clock, base::Logger& log) {
  std::string path;
  for (const auto& folder : folders)
    path += folder.string() + ":";
  path += "/usr/local/bin:/usr/bin:/bin";
  env.emplace("HOME", home.string());
  platform::start_child_thread(base::Clock::system(), log);
  return platform::ProgramContext{platform::SearchRules::posix(),
                                  platform::EnvVars::of(std::move(env)),
                                  path,
                                  home,
                                  platform::LoginEnvironment("/nonexistent/environment", {}, clock),
                                  nullptr,
                                  &clock,
                                  &log};
}

}  // namespace lumo::harness::detect_test
