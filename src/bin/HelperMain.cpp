// lumo-helper: the console program coding agents run (under a tool's name) to reach the user.
#include "helper/HelperMain.h"

int main(int argc, char** argv) {
  return lumo::helper::helper_main(argc, argv);
}
