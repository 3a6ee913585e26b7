// Claude Code's program side for tests and benchmarks that run a given program: no Git Bash
// check, no permission helper, no version and no git identity unless a test's own class adds them.
#pragma once

#include "harness/claude/ClaudeTurn.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace lumo::testing {

class FixedClaudeProgram : public harness::ClaudeProgramSide {
 public:
  // `program` none: Claude Code is not found.
  explicit FixedClaudeProgram(std::optional<std::filesystem::path> program) : m_program(std::move(program)) {}

  std::optional<std::filesystem::path> find_claude() override { return m_program; }
  harness::GitBashCheck git_bash_check() override { return {}; }
  std::optional<platform::CommandSpec> permit_tool() override { return std::nullopt; }
  std::optional<std::string> cli_version() override { return std::nullopt; }
  platform::EnvPairs git_identity() override { return {}; }

 private:
  std::optional<std::filesystem::path> m_program;
};

}  // namespace lumo::testing
