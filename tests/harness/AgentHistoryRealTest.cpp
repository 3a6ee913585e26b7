// The transcript sync against session files the real Claude Code wrote: a turn run outside Lumo
// is taken into an imported chat, and a later turn is appended to it.
#include "ClaudeTurnFixture.h"
#include "FakeClock.h"
#include "harness/histories/AgentHistorySync.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>

namespace lumo::harness {
namespace {

using namespace claude_test;

const char* kScript = R"({"side":"Fake title","steps":[
  {"text":"I'll create the file.","tool":{"name":"Write","id":"toolu_w1","input":{"file_path":"{CWD}/hello.txt","content":"hello\n"}}},
  {"text":"Created hello.txt."},
  {"text":"Nothing else to do."}]})";

class AgentHistoryRealTest : public ClaudeTurnTest {};

TEST_F(AgentHistoryRealTest, AnImportedChatFollowsTheSessionFileClaudeCodeWrote) {
  serve(kScript);
  ClaudeDriver claude = driver();
  const TurnSpec spec{.sid = "5d0c7e1a-2222-4b6c-9d0e-0123456789ab", .permission_mode = "ask-destructive"};
  auto outcome = run(claude, spec, "Create hello.txt please.");
  ASSERT_TRUE(outcome) << outcome.error().message;

  // The chat the import made of that session; Lumo's data folder lives in the agent's HOME here.
  testing::FakeClock clock{1'750'000'000'000};
  platform::DataFolder data(agent_home, clock, log);
  records::Session chat;
  chat.id = "imported-1";
  chat.folder = project.string();
  chat.harness = "claude";
  chat.harness_session_id = spec.sid;
  chat.imported = true;
  store::save_session(data, project.string(), chat);

  auto rows = [&] {
    std::vector<std::string> out;
    for (const Json& entry : store::read_transcript(data, project.string(), chat.id))
      out.push_back(entry.value("kind", "") + ":" + entry.value("text", ""));
    return out;
  };
  EXPECT_GE(sync_agent_history(data, project.string(), chat.id), 3u);
  EXPECT_THAT(rows(), ::testing::ElementsAre("user:Create hello.txt please.",
                                             "agent:I'll create the file.", "tool:hello.txt",
                                             "agent:Created hello.txt."));
  EXPECT_EQ(sync_agent_history(data, project.string(), chat.id), 0u);

  TurnSpec again = spec;
  again.harness_session_id = spec.sid;
  ASSERT_TRUE(run(claude, again, "Anything else?"));
  EXPECT_EQ(sync_agent_history(data, project.string(), chat.id), 2u);
  EXPECT_THAT(rows(), ::testing::ElementsAre("user:Create hello.txt please.", "agent:I'll create the file.",
                                             "tool:hello.txt", "agent:Created hello.txt.", "user:Anything else?",
                                             "agent:Nothing else to do."));
}

}  // namespace
}  // namespace lumo::harness
