// A headless shell as the tests that drive the application's parts start one: a captured log, a
// fake clock, a data folder in a temporary home and a small runtime of its own. A test fixture
// derives from it (beside ::testing::Test) and calls start_shell() in its SetUp.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "ShellNotices.h"
#include "TempDir.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "shell/Shell.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumo::testing {

class HeadlessShellHome {
 protected:
  // Makes the shell on the runtime, logging to the captured log; a shell that can't start fails
  // the test.
  void start_shell() {
    shell::ShellOptions options;
    options.runtime = &runtime;
    options.log = &log;
    // The parts tested here are driven from one page whatever window their commands belong to.
    options.command_rule = any_command;
    auto created = shell::create_headless_shell(options);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    shell = std::move(*created);
  }

  AnyCommandAllowed any_command;
  CaptureLogger log;
  FakeClock clock;
  TempDir home;
  platform::DataFolder data{home.path(), clock, log};
  // Declared before the shell, which runs on it: the shell goes first.
  base::Runtime runtime{base::RuntimeOptions{.workers = 2, .blocking_max = 4}, log, clock};
  std::unique_ptr<shell::Shell> shell;
};

}  // namespace lumo::testing
