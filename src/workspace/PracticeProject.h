// The practice project of onboarding: a one-page website of a small coffee shop whose order
// button says "Bye now", in "<home>/Lumo/Practice", with instructions for the agents and a git
// repository holding one first commit, so any change an agent makes there can be seen and undone.
#pragma once

#include "base/Result.h"
#include "workspace/GitRunner.h"

#include <filesystem>
#include <optional>

namespace lumo::workspace {

// "<home>/Lumo/Practice"; none without a home folder. Nothing is created.
std::optional<std::filesystem::path> practice_dir(const std::optional<std::filesystem::path>& home);

// The address of the practice project's first commit when git knows none of the user's.
inline constexpr std::string_view kPracticeCommitEmail = "practice@lumo.invalid";

// Creates what is missing of the practice project in `folder`: the folder, each file that isn't
// there (a file the user changed is kept), and the repository with its first commit. A finished
// repository is never touched; one whose first commit is missing (an earlier call stopped part
// way) is finished. Errors: "Couldn't make <folder>: <reason>", "Couldn't write <file>:
// <reason>", and those of run_practice_git.
Result<void> init_practice_project(const GitRunner& git, const std::filesystem::path& folder);

// Runs git once in the folder. Errors: "git: <reason>" when it can't be started, "git <command>:
// <its standard error, trimmed>" when it fails.
Result<void> run_practice_git(const GitRunner& git, const std::filesystem::path& folder, const GitArgv& args);

}  // namespace lumo::workspace
