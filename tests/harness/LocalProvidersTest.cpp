/*
 * Asks real loopback servers, through the curl program, which local model providers are running.
 * Each case hands local_providers a list of names and addresses and compares the names that come
 * back. The program context is shared through the first test and stripped of its search path at
 * the end, so that step has to stay last.
 */
#include "harness/models/LocalProviders.h"

#include "CaptureLogger.h"
#include "LoopbackHttpServer.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/ProgramContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo::harness {
namespace {

// What a local model server answers every request with: `status`, an empty JSON object, and the
// connection closed after it.
lumo::testing::LoopbackHttpAnswer model_answer(int status) {
  return {.status = status, .body = "{}", .close_after_answer = true};
}

// A loopback address where nothing listens.
std::string refused_url() {
  // The server lives just long enough to be given an address. The text is made before the server
  // is destroyed at the return, so the caller holds an address whose listener has gone.
  lumo::testing::LoopbackHttpServer gone(model_answer(200));
  return gone.url("/v1/models");
}

TEST(LocalProvidersTest, OnlyTheServersThatAnswerCountInTheirOrder) {
  lumo::testing::CaptureLogger log;
  platform::ProgramContext programs = platform::ProgramContext::native(nullptr, base::Clock::system(), log);
  lumo::testing::LoopbackHttpServer lmstudio(model_answer(200));
  lumo::testing::LoopbackHttpServer ollama(model_answer(200));
  lumo::testing::LoopbackHttpServer failing(model_answer(500));
  const std::string nothing = refused_url();

  EXPECT_EQ(local_providers(programs, base::Clock::system(),
                            {{"ollama", nothing}, {"lmstudio", lmstudio.url("/v1/models")}}),
            std::vector<std::string>{"lmstudio"});
  // Both answer, so the result shows the order of the list passed in, whichever server replies
  // first.
  EXPECT_EQ(local_providers(programs, base::Clock::system(),
                            {{"ollama", ollama.url("/api/tags")}, {"lmstudio", lmstudio.url("/v1/models")}}),
            (std::vector<std::string>{"ollama", "lmstudio"}));
  // curl's -f makes an error status a failure.
  EXPECT_TRUE(
      local_providers(programs, base::Clock::system(), {{"ollama", failing.url("/api/tags")}}).empty());

  // Without curl no server counts.
  lumo::testing::TempDir empty;
  // An empty search folder alone would leave the login environment as another source of a path, so
  // that is pointed at files that don't exist. The server still answers; the empty result comes
  // from the missing program.
  programs.search_path = empty.path().string();
  programs.login =
      platform::LoginEnvironment(empty.path() / "none", empty.path() / "none", base::Clock::system());
  EXPECT_TRUE(
      local_providers(programs, base::Clock::system(), {{"lmstudio", lmstudio.url("/v1/models")}}).empty());
}

TEST(LocalProvidersTest, TheServersOfThisMachine) {
  const std::vector<LocalServer> servers = local_model_servers();
  // Stops the test here when the count is wrong, since the lines below index into the list.
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].name, "ollama");
  EXPECT_EQ(servers[0].url, "http://127.0.0.1:11434/api/tags");
  EXPECT_EQ(servers[1].name, "lmstudio");
  EXPECT_EQ(servers[1].url, "http://127.0.0.1:1234/v1/models");
}

}  // namespace
}  // namespace lumo::harness
