// Usage: lumo_atomic_writer <target> <buffered | synced>
// Replaces the target with "x" through write_file_atomic at the given durability, so a test can
// watch its system calls from outside.
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/AtomicWrite.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  using namespace lumo::platform;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <target> <buffered | synced>\n", argv[0]);
    return 2;
  }
  auto durability = std::string_view(argv[2]) == "buffered" ? Durability::Buffered : Durability::Synced;
  auto written = write_file_atomic(argv[1], "x", WriteAccess::Private, durability,
                                   lumo::base::Clock::system(), lumo::base::Logger::standard());
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().message().c_str());
    return 1;
  }
  return 0;
}
