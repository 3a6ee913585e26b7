#include "app/Restart.h"

#include <gtest/gtest.h>

namespace lumo::app {
namespace {

TEST(RestartTest, TheProgramStartsAgainWithItsArguments) {
  const std::string args[] = {"lumo", "--headless", "a b"};
  struct Case {
    const char* running;
    const char* started;
  };
  const Case cases[] = {
      {"/opt/lumo/lumo", "/opt/lumo/lumo"},
      // The program file was replaced (an update) while this copy ran: the new file starts.
      {"/opt/lumo/lumo (deleted)", "/opt/lumo/lumo"},
  };
  for (const auto& c : cases) {
    platform::ProcCommand command = restart_command(c.running, args);
    EXPECT_EQ(command.program(), c.started);
    EXPECT_EQ(command.arguments(), (std::vector<std::string>{"--headless", "a b"}));
  }
  EXPECT_TRUE(restart_command("/opt/lumo/lumo", std::span<const std::string>()).arguments().empty());
}

}  // namespace
}  // namespace lumo::app
