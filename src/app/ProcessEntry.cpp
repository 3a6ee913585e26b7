#include "app/ProcessEntry.h"

#include "app/CommandLine.h"
#include "app/Run.h"
#include "helper/HelperMain.h"
#include "platform/CtrlCForward.h"
#include "platform/FreeMemory.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lumo::app {

namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (!text.ends_with('\n')) std::fputc('\n', stream);
  // A closed pipe is no reason for another exit code.
  (void)std::fflush(stream);
}

}  // namespace

int process_main(int argc, char** argv) {
  if (auto code = helper::run_named_mode(argc, argv)) return *code;
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = platform::ctrl_c_forward_main(args)) return *code;
  // Asking for help or the version, or a mistyped option, never starts the application (nor
  // hands over to a running copy).
  auto line = parse_command_line(args);
  if (!line) {
    write_line(stderr, unknown_option_line(line.error().message()));
    return 2;
  }
  if (line->help) {
    write_line(stdout, usage_text());
    return 0;
  }
  if (line->version) {
    write_line(stdout, version_line());
    return 0;
  }
  platform::tune_allocator_for_long_run();
  return run(args);
}

}  // namespace lumo::app
