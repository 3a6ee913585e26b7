// The end of a turn with the real Claude Code: the attention marks cleared at its start and looked
// at again at its end, the pull-request check after an agent that pushed, the agent's skill in
// the chat's work folder, and what the voice says about a stop that the user did not make.
#include "TurnFixture.h"

#include "turn/StopSummary.h"

#include <thread>

namespace lumo::turn::test {
namespace {

class TurnEndStepsTest : public TurnFixture {
 public:
  void start(std::string sid, std::string request, TurnOrigin origin = {}) {
    m_thread = std::thread([this, sid = std::move(sid), request = std::move(request), origin = std::move(origin)] {
      (void)runner->start_turn(project.string(), sid, request, true, true, std::nullopt, {}, origin);
    });
  }
  void finish() { m_thread.join(); }
  ~TurnEndStepsTest() override {
    if (m_thread.joinable()) m_thread.join();
  }
  std::vector<std::string> checks() {
    std::lock_guard guard(follow_ups.mutex);
    return follow_ups.pr_checks;
  }

 private:
  std::thread m_thread;
};

TEST_F(TurnEndStepsTest, AnAgentThatPushedHasItsPullRequestChecked) {
  serve(R"({"side":"Push title","steps":[
    {"text":"Pushing.","tool":{"name":"Bash","id":"toolu_p1","input":{"command":"echo git push -u origin lumo/notes","description":"Push the branch"}}},
    {"text":"Pushed."},
    {"text":"Nothing to push."}]})");
  records::Session made = make_chat();
  (void)store::update_session(data, project.string(), made.id, [](records::Session& chat) {
    chat.permission_mode = "auto";
    return store::Save::Yes;
  });
  start(made.id, "Push it.");
  finish();
  EXPECT_EQ(checks(), (std::vector<std::string>{project.string() + " " + made.id}));
  EXPECT_EQ(attention.calls(), (std::vector<std::string>{"clear " + made.id, "update " + made.id}));
  // The agent found its skill in the chat's work folder, ignored by git.
  EXPECT_TRUE(fs::exists(worktree / ".claude" / "skills" / "lumo-agent" / "SKILL.md"));
  EXPECT_TRUE(fs::exists(worktree / ".agents" / "skills" / "lumo-agent" / "SKILL.md"));

  // The next turn ran no git command: the earlier turn's push does not count.
  start(made.id, "Anything else?");
  finish();
  EXPECT_EQ(checks().size(), 1u);
}

TEST_F(TurnEndStepsTest, AStopTheUserDidNotMakeIsToldByTheVoiceOnTheChat) {
  serve(R"({"side":"Slow title","steps":[{"delay_ms":30000,"text":"Too late."}]})");
  const records::Session made = make_chat();
  voice.on_project = project.string();
  start(made.id, "Take your time.");
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));
  EXPECT_TRUE(turns->stop_running_turn(made.id, platform::StopBy::App, platform::StopSpeed::Normal).found);
  finish();

  const std::vector<VoiceRelayItem> relays = voice.relays();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].text,
            "Tell the user in one short sentence that notes is stopped, and it had not changed any files yet — "
            "nothing else.");
  EXPECT_EQ(relays[0].route, made.id);
  EXPECT_EQ(relays[0].chat, std::make_pair(project.string(), made.id));
}

TEST_F(TurnEndStepsTest, AStopTheUserMadeIsNotSpoken) {
  serve(R"({"side":"Slow title","steps":[{"delay_ms":30000,"text":"Too late."}]})");
  const records::Session made = make_chat();
  voice.on_project = project.string();
  start(made.id, "Take your time.", TurnOrigin{.origin = "voice"});
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));
  EXPECT_TRUE(turns->stop_running_turn(made.id, platform::StopBy::User, platform::StopSpeed::Normal).found);
  finish();
  EXPECT_TRUE(voice.relays().empty());
}

}  // namespace
}  // namespace lumo::turn::test
