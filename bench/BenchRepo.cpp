#include "BenchRepo.h"

#include "TempDir.h"
#include "base/Clock.h"
#include "platform/ProgramResolution.h"

#include <fmt/format.h>

#include <chrono>

namespace lumo::bench {

namespace fs = std::filesystem;

namespace {

class NullLogger final : public base::Logger {
 public:
  void line(std::string_view) override {}
};

}  // namespace

base::Logger& quiet_log() {
  static NullLogger log;
  return log;
}

platform::ProcCommand git_in(const fs::path& folder, const std::vector<std::string>& args) {
  platform::ProcCommand command = platform::proc_command(
      "git", platform::ProgramContext::native(nullptr, base::Clock::system(), quiet_log()));
  command.args(args)
      .set_cwd(folder)
      .env("GIT_OPTIONAL_LOCKS", "0")
      .env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", "/dev/null")
      .set_stdin(platform::Stdio::Null);
  return command;
}

bool run_fixture_git(const fs::path& folder, const std::vector<std::string>& args) {
  auto command = git_in(folder, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com"});
  command.args(args);
  auto output = platform::command_output(command);
  return output && output->status.success();
}

bool make_repo_20000(const fs::path& repo) {
  fs::create_directories(repo);
  if (!run_fixture_git(repo, {"init", "-q", "-b", "main"})) return false;
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int f = 0; f < kRepoFolders; ++f) {
    fs::path folder = repo / fmt::format("module{:03}", f);
    fs::create_directories(folder);
    for (int i = 0; i < kRepoFilesPerFolder; ++i) {
      fs::path file = folder / fmt::format("file {:03}.txt", i);
      testing::write_text(file, fmt::format("module {} file {}\nsecond line\nthird line\n", f, i));
      fs::last_write_time(file, earlier);
    }
  }
  // Packed, as a real repository's history is, and with no automatic gc: 20,000 loose objects
  // would start a background `git gc --auto` in the middle of the timed runs.
  return run_fixture_git(repo, {"config", "gc.auto", "0"}) && run_fixture_git(repo, {"add", "-A"}) &&
         run_fixture_git(repo, {"commit", "-q", "-m", "20,000 files"}) &&
         run_fixture_git(repo, {"repack", "-adq"}) && run_fixture_git(repo, {"prune-packed"});
}

}  // namespace lumo::bench
