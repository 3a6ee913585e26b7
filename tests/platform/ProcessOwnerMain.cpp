// Starts one child that ends with its job (through the process layer), prints the child's pid
// and start time, and waits to be killed.
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/ProcessCommand.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  lumo::platform::ProcCommand command(argv[1]);
  for (int i = 2; i < argc; ++i)
    command.arg(argv[i]);
  lumo::platform::start_child_thread(lumo::base::Clock::system(), lumo::base::Logger::standard());
  auto started = lumo::platform::spawn_in_job_or_fail(command);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  std::printf("ready %d %llu\n", started->child.pid(),
              static_cast<unsigned long long>(started->child.handle().start_time()));
  std::fflush(stdout);
  while (true)
    ::pause();
}
