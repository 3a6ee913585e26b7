// The project-folder key checked against the real Claude Code: it makes its project folder when
// it runs a turn, and that folder must be the one the key names.
#include "ClaudeTurnFixture.h"
#include "FakeModelProcess.h"
#include "platform/ProjectKey.h"

#include <gtest/gtest.h>

namespace lumo::harness::claude_test {
namespace {

TEST(ClaudeProjectKeyReal, TheRealClaudeCodeWritesWhereTheKeyPoints) {
  if (!fs::exists(kClaude)) GTEST_SKIP() << "Claude Code is not installed in tests/agents";
  testing::TempDir dir;
  std::ofstream(dir / "script.json") << R"({"side":"Title","steps":[{"text":"Hello."}]})";
  ModelServer server(dir / "script.json", dir / "requests.jsonl");
  ASSERT_NE(server.port(), 0);
  const fs::path home = dir / "home";
  fs::create_directories(home);

  // An emoji (two UTF-16 units), a CJK name and a dot; and a path over 200 characters.
  const fs::path short_project = dir / "x" / "\xF0\x9F\x93\x81 notes" / "\xE9\xA1\xB9\xE7\x9B\xAE.v2";
  const fs::path long_project = dir / std::string(120, 'l') / std::string(120, 'm');
  int run = 0;
  for (const fs::path& project : {short_project, long_project}) {
    fs::create_directories(project);
    const std::string session = "5d2c0000-0000-4000-8000-00000000000" + std::to_string(++run);
    platform::ProcCommand command(kClaude.string());
    command.args({"-p", "Say hello", "--output-format", "json", "--session-id", session});
    command.set_cwd(project);
    platform::EnvPairs env = testing::claude_offline_env(std::to_string(server.port()));
    env.emplace_back("HOME", home.string());
    command.envs(env);
    const auto output = platform::command_output(command);
    ASSERT_TRUE(output) << output.error().message();
    ASSERT_TRUE(output->status.success()) << output->out << output->err;

    const auto key = platform::claude_project_key(project.string());
    ASSERT_TRUE(key);
    EXPECT_TRUE(fs::is_regular_file(home / ".claude" / "projects" / *key / (session + ".jsonl")))
        << project << " -> " << *key;
  }
}

}  // namespace
}  // namespace lumo::harness::claude_test
