// The voice's find_name tool through the dispatcher: the vocabulary of the folder the voice's
// chat works in answers it at once.
#include "../live/LiveRig.h"
#include "store/ChatStore.h"
#include "voice/tools/FindNameTool.h"
#include "voice/routing/ProjectVocabulary.h"
#include "workspace/GitRunner.h"

#include "../routing/VocabFixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// Sends find_name calls through a real dispatcher and reads back the one answer posted for each.
// The dispatcher holds only a pointer to the vocabulary, so a test can fill it after the fixture
// is built, and vocabulary must stay declared above tools to outlive it.
class FindNameToolTest : public ::testing::Test {
 protected:
  // The destructor body runs before any member is destroyed, so the runtime is shut down while the
  // dispatcher, vocabulary and git runner still exist.
  ~FindNameToolTest() override { rig.runtime.shutdown(); }
  Json call(const VoiceContext& voice, Json args) {
    voice.cells->new_user_turn();
    tools.dispatch_voice_tool_call(voice, "find_name", "call-" + std::to_string(++calls), std::move(args));
    std::vector<VoiceOutbound> posted = rig.posted();
    // A wrong number of answers comes back as a JSON string, so a failed dump comparison prints
    // the count it got.
    if (posted.size() != 1) return Json("expected one answer, got " + std::to_string(posted.size()));
    return Json::parse(posted[0].payload)["toolResponse"]["functionResponses"][0]["response"];
  }

  LiveRig rig;
  workspace::GitRunner git{rig.clock, rig.log};
  routing::ProjectVocabulary vocabulary{{git, rig.clock, rig.log}};
  VoiceToolDispatch tools{VoiceToolParts{
      ToolAnswerParts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics}, rig.runtime, rig.relays,
      rig.agent_parts, ScreenshotToolParts{rig.windows, rig.no_active_chat, {}}, {}, nullptr,
      no_voice_session_chats(), &rig.delivery, nullptr, &vocabulary}};
  int calls = 0;
};

TEST_F(FindNameToolTest, AnswersFromTheVoicesWorkFolder) {
  routing::testing::write_small_project(rig.project);
  // The project files have to be on disk before this call, since the expected names come from
  // them.
  vocabulary.build_vocabulary(rig.project);
  const VoiceContext voice = rig.context("chat-1", std::string("chat-1"));
  EXPECT_EQ(call(voice, {{"query", "count dot pie"}}).dump(),
            R"({"matches":[{"name":"count.py","kind":"file","path":"count.py","line":null,"score":100}]})");
  EXPECT_EQ(call(voice, {{"query", "get user handler"}})["matches"][0].dump(),
            R"({"name":"getUserHandler","kind":"function","path":"src/api/user-store.ts","line":3,"score":100})");
  const std::string none = R"({"matches":[],"note":"No project name matches; keep the user's wording."})";
  EXPECT_EQ(call(voice, {{"query", "banana"}}).dump(), none);
  // A missing query and a query that is a number get the same answer as a word without matches,
  // not an error.
  EXPECT_EQ(call(voice, Json::object()).dump(), none);
  EXPECT_EQ(call(voice, {{"query", 7}}).dump(), none);

  // The cross-chat voice looks in the active chat's folder when that chat is of its project.
  const VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  EXPECT_EQ(call(router, {{"query", "main dot rs"}})["matches"][0]["path"], "src/main.rs");
  // No chat is stored here under the id "elsewhere", and the router's folder is still the rig's
  // project.
  EXPECT_EQ(voice_chat_work_folder(rig.data, router, std::string("elsewhere")).string(), rig.project);
}

}  // namespace
}  // namespace lumo::voice::live
