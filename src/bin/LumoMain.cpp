// The `lumo` program.
#include "app/ProcessEntry.h"

int main(int argc, char** argv) {
  return lumo::app::process_main(argc, argv);
}
