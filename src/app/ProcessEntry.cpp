#include "app/ProcessEntry.h"

#include "app/Run.h"
#include "helper/HelperMain.h"
#include "platform/CtrlCForward.h"

#include <string>
#include <vector>

namespace lumo::app {

int process_main(int argc, char** argv) {
  if (auto code = helper::run_named_mode(argc, argv)) return *code;
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = platform::ctrl_c_forward_main(args)) return *code;
  return run(args);
}

}  // namespace lumo::app
