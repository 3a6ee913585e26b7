// The `lumo` program.
#include "app/ProcessEntry.h"

#if defined(__SANITIZE_ADDRESS__)
// The sound server's client library keeps a few bytes of a connection that never came up (no
// sound server runs) without a pointer to them: not ours to free, and not a fault of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\n";
}
#endif

int main(int argc, char** argv) {
  return lumo::app::process_main(argc, argv);
}
