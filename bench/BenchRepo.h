// The git repositories the workspace benchmarks work in, and git run the way their peers run it:
// an argument vector, optional locks off, none of the machine's or the user's git settings.
#pragma once

#include "base/Log.h"
#include "platform/ProcessCommand.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::bench {

// A logger that drops every line.
base::Logger& quiet_log();

// The git command of a peer or a fixture in `folder`; run it with platform::command_output.
platform::ProcCommand git_in(const std::filesystem::path& folder, const std::vector<std::string>& args);
// Runs git in `folder` with a fixed identity; whether it succeeded.
bool run_fixture_git(const std::filesystem::path& folder, const std::vector<std::string>& args);

// The files of make_repo_20000: 200 folders "module000".. of 100 files "file 000.txt"...
inline constexpr int kRepoFolders = 200;
inline constexpr int kRepoFilesPerFolder = 100;

// A new repository in `repo` on "main" with one commit of 20,000 small files, each written an
// hour back so that none is "racily clean" to git. Whether it could be made.
bool make_repo_20000(const std::filesystem::path& repo);

}  // namespace lumo::bench
