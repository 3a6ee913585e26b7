/*
 * Starts the running executable a second time with a test filter and blocks until that child ends.
 * The result is the raw wait status, to be read with WIFEXITED, WIFSIGNALED and the like.
 */
#include "SelfRun.h"

#include <filesystem>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace lumo::testing {

int run_this_program(const std::string& filter, const std::vector<std::string>& env_texts) {
  // posix_spawn takes mutable pointers, so `env` points into this copy, which must stay unchanged
  // until the spawn.
  std::vector<std::string> texts = env_texts;
  std::vector<char*> env;
  for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
  for (std::string& text : texts) env.push_back(text.data());
  env.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter_arg = "--gtest_filter=" + filter;
  char* argv[] = {program.data(), filter_arg.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace lumo::testing
