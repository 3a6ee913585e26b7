// What the commands answer where the program has no chains, no updates, no client of Lumo's
// server and nobody signed in to the live voice: each says so plainly, or answers as idle, and
// none refuses for want of a part.
#include "CommandFixture.h"
#include "commands/ChainCommands.h"
#include "commands/LiveVoiceCommands.h"
#include "commands/SigninCommands.h"
#include "commands/TalkKeyCommands.h"
#include "commands/UpdateCommands.h"

#include <gtest/gtest.h>

namespace lumo::commands {
namespace {

class StandInAnswersTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_chain_commands(*registry);
    add_update_commands(*registry);
    add_signin_commands(*registry);
    add_live_voice_commands(*registry);
    add_talk_key_commands(*registry);
  }
};

TEST_F(StandInAnswersTest, EachCommandAnswersWithoutTheOptionalParts) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* body;
  };
  const Case cases[] = {
      {"chain_control", R"({"id":"c1","action":"cancel"})", false, "This Lumo runs no chains."},
      {"update_status", "{}", false, "Updates aren't available in this run."},
      {"update_check", R"({"manual":true})", false, "Updates aren't available in this run."},
      {"update_restart", R"({"force":true})", false, "Updates aren't available in this run."},
      {"signin_start", "{}", false, "Can't sign in: the credential vault of this run could not be opened."},
      {"signin_open_again", "{}", false, "No sign-in in progress."},
      {"signin_cancel", "{}", true, "null"},
      {"gemini_start", R"({"folder":"/nowhere"})", false, "signed out"},
      {"gemini_active", "{}", true, "null"},
      {"gemini_silent", "{}", true, "false"},
      {"gemini_stop", "{}", true, "null"},
      {"talk_key_get", "{}", true, R"({"key":"rctrl","label":"Right Ctrl","wait_ms":500})"},
  };
  for (const Case& c : cases) {
    testing::Reply reply = call(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.command << ": " << reply.body;
    EXPECT_EQ(reply.body, c.body) << c.command;
  }
}

}  // namespace
}  // namespace lumo::commands
