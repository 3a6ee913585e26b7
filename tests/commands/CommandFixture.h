// A registry over a headless shell and a data folder in a temporary home, every group's services
// standing in (a test points a slot of `stand_ins` at its own part), with a page's side that invokes
// commands and waits for their replies: the common ground of the command tests.
#pragma once

#include "HeadlessShellHome.h"
#include "ReplyRecorder.h"
#include "StandInServices.h"
#include "StillClock.h"
#include "commands/CommandRegistry.h"
#include "workspace/GitRunner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumo::testing {

class CommandFixture : public ::testing::Test, protected HeadlessShellHome {
 protected:
  // Starts the shell and the registry; the caller then adds the commands it tests.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_shell());
    context.emplace(stand_ins.context(*shell));
    registry.emplace(*context);
  }

  // The work the commands left on the runtime ends while what it uses is still there.
  void TearDown() override { runtime.shutdown(); }

  // Invokes `command` and waits for its reply.
  Reply call(std::string command, std::string_view args) {
    stand_ins.rewire();
    std::uint64_t id = next_id++;
    bool taken = registry->invoke(make_invocation(replies, id, std::move(command), args));
    EXPECT_TRUE(taken);
    auto reply = replies->wait_for(id);
    EXPECT_TRUE(reply.has_value()) << "no reply";
    return reply.value_or(Reply{});
  }

  StillClock git_clock{clock};
  workspace::GitRunner git{git_clock, log};
  StandInServices stand_ins{data, git, runtime, clock, log};
  std::optional<commands::CommandContext> context;
  std::optional<commands::CommandRegistry> registry;
  std::shared_ptr<ReplyRecorder> replies = std::make_shared<ReplyRecorder>();
  std::uint64_t next_id = 1000;  // ids below are left to the tests that number their calls
};

}  // namespace lumo::testing
