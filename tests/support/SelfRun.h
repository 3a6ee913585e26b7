// Runs this test program again as a child process, for a test that must kill a process mid-way:
// the child runs the tests `filter` selects, with this process's environment plus `env_texts`
// ("NAME=value" each).
#pragma once

#include <string>
#include <vector>

namespace lumo::testing {

// Waits for the child; its wait status, or -1 when it could not be started.
int run_this_program(const std::string& filter, const std::vector<std::string>& env_texts);

}  // namespace lumo::testing
