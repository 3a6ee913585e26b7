// The sentences the live voice says about a stopped chat, and their hand-over to the voice.
#include "turn/StopSummary.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "turn/TurnNeighbours.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumo::turn {
namespace {

TEST(StopSummaryTest, SentencesByNumberOfChangedFiles) {
  struct Case {
    std::vector<std::string> names;
    std::string sentence;
  };
  // Each size from 0 to 4 has its row because the wording changes: none has its own sentence, one
  // is singular, two and three are listed in full, and four gives the true count but only the
  // first three names.
  const Case cases[] = {
      {{}, "login-fix is stopped, and it had not changed any files yet"},
      {{"a.ts"}, "login-fix is stopped, and before that it had changed 1 file: a.ts"},
      {{"a.ts", "b.ts"}, "login-fix is stopped, and before that it had changed 2 files: a.ts, b.ts"},
      {{"a.ts", "b.ts", "c.ts"}, "login-fix is stopped, and before that it had changed 3 files: a.ts, b.ts, c.ts"},
      {{"a.ts", "b.ts", "c.ts", "d.ts"},
       "login-fix is stopped, and before that it had changed 4 files, among them a.ts, b.ts, c.ts"},
  };
  // The sizes all differ, so the number printed on a failure tells which row broke.
  for (const Case& c : cases) EXPECT_EQ(stopped_summary("login-fix", c.names), c.sentence) << c.names.size();
}

TEST(StopSummaryTest, StopSentenceAndItsVoiceInstruction) {
  // A turn that had ended says so whatever it changed; the unsent queue note follows.
  EXPECT_EQ(stop_sentence("root", {"a.ts"}, true, {}),
            "root had already finished before the stop, so nothing was cut short");
  // The third argument says whether the turn had already ended. With false the usual summary is
  // used, and the unsent request is quoted after a semicolon.
  EXPECT_EQ(stop_sentence("root", {}, false, {"fix the tests"}),
            "root is stopped, and it had not changed any files yet; the queued request \"fix the tests\" wasn't sent "
            "and is back in the message box");

  const std::string sentence = "root is stopped, and it had not changed any files yet";
  // With the second argument false the language is ignored: "French" doesn't appear in the text.
  EXPECT_EQ(stop_relay_text(sentence, false, std::string("French")),
            "Tell the user in one short sentence that root is stopped, and it had not changed any files yet — "
            "nothing else.");
  EXPECT_EQ(stop_relay_text(sentence, true, std::string("French")),
            "Tell the user in French, in ONE short sentence, that root is stopped, and it had not changed any files "
            "yet — keep the chat's name as it is; add nothing.");
  // With the flag set but no language known, the instruction falls back to the language the user
  // is speaking.
  EXPECT_EQ(stop_relay_text(sentence, true, std::nullopt),
            "Tell the user in the language they are speaking, in ONE short sentence, that root is stopped, and it "
            "had not changed any files yet — keep the chat's name as it is; add nothing.");
}

// Keeps the relays for the test to look at. Only this one call is overridden, and the rest of
// VoiceRelay keeps its default behaviour.
class StopRelayRecorder final : public VoiceRelay {
 public:
  void queue_voice_relay(VoiceRelayItem item) override { items.push_back(std::move(item)); }
  std::vector<VoiceRelayItem> items;
};

TEST(StopSummaryTest, RelayGoesToTheChatsVoice) {
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  const std::string project = (home.path() / "proj").string();
  std::filesystem::create_directories(project);
  StopRelayRecorder voice;
  // The last two arguments are the flag and the language of stop_relay_text, so false and none
  // must give its plain wording.
  relay_stop_summary(data, voice, project, "chat-1", "root is stopped, and it had not changed any files yet", false,
                     std::nullopt);
  // Stops the test when nothing was relayed, as the checks below read the first item.
  ASSERT_EQ(voice.items.size(), 1u);
  // The route is the stopped chat's id, which ties the relay to that chat, while no turn is
  // attached to it.
  EXPECT_EQ(voice.items[0].route, std::optional<std::string>("chat-1"));
  EXPECT_EQ(voice.items[0].text,
            "Tell the user in one short sentence that root is stopped, and it had not changed any files yet — "
            "nothing else.");
  EXPECT_EQ(voice.items[0].turn, std::nullopt);
}

}  // namespace
}  // namespace lumo::turn
