// The quit flag lasts for the process and is never cleared: a test that needs it unset can't run
// after an earlier quit test in the same process, and says so. CTest runs each suite in a process
// of its own, where such a test runs.
#pragma once

#include "base/QuitFlag.h"

#include <gtest/gtest.h>

#define LUMO_SKIP_AFTER_A_QUIT() \
  if (::lumo::base::quitting())  \
  GTEST_SKIP() << "an earlier test of this process has quit it: run this suite alone"
