/*
 * Turns an argument list into a posix_spawnp call, with any output file opened by a file action in
 * the child, then blocks in waitpid and folds the wait status into one number.
 */
#include "PeerProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace lumo::bench {

std::optional<int> run_peer_program(std::vector<std::string> args, const std::optional<std::filesystem::path>& output) {
  if (args.empty()) return std::nullopt;
  std::vector<char*> argv;
  // The pointers borrow from `args`, so its strings must stay unchanged until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output_path = output ? output->string() : std::string();
  if (output) posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // EINTR only means a signal interrupted the wait, so it starts again.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace lumo::bench
