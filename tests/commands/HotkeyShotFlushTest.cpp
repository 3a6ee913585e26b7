// The screenshot hotkey's late hand-over: after the delay, a screenshot the voice has not used goes
// to the project's chat; one the voice used is left alone; a failed move is only logged.
#include "commands/HotkeyShotFlush.h"

#include "CaptureLogger.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

namespace lumo::commands {
namespace {

// Plays the voice's side of the hand-over: it offers a fixed list of waiting files and records
// when it was asked and which folders were attached to.
class RecordedVoiceAttachments final : public VoiceAttachments {
 public:
  explicit RecordedVoiceAttachments(testing::FakeClock& clock) : m_clock(clock) {}
  std::vector<std::string> voice_pending_attachments() override {
    // The moment of reading is what proves the delay: a list read before the wait would miss a
    // screenshot used during it.
    read_at = m_clock.mono_now();
    return waiting;
  }
  Result<void> attach_to_chat(std::string_view folder) override {
    // Recorded before the failure is returned, so a refused move still counts as tried.
    moved_to.push_back(std::string(folder));
    if (fail) return Error("no chat to attach to");
    return {};
  }

  std::vector<std::string> waiting;
  bool fail = false;
  std::optional<base::MonoTime> read_at;
  std::vector<std::string> moved_to;

 private:
  testing::FakeClock& m_clock;
};

TEST(HotkeyShotFlushTest, MovesOnlyAnUnusedScreenshotAfterTheDelay) {
  struct Case {
    std::vector<std::string> waiting;
    bool fail;
    std::vector<std::string> moved_to;
    std::vector<std::string> log;
  };
  const std::vector<std::string> shot = {"/p/shots/a.png", "/p/shots/b.png"};
  // One waiting path out of the two in shot is enough, and the folder is attached to once. Paths
  // are compared by case: A.png does not match a.png, so nothing moves.
  const Case cases[] = {
      {{"/p/notes.txt", "/p/shots/b.png"}, false, {"/p"}, {}},
      {{}, false, {}, {}},
      {{"/p/shots/A.png", "/p/notes.txt"}, false, {}, {}},
      {{"/p/shots/a.png"}, true, {"/p"}, {"[lumo] hotkey flush: no chat to attach to"}},
  };
  for (const Case& c : cases) {
    testing::FakeClock clock;
    testing::CaptureLogger log;
    RecordedVoiceAttachments voice(clock);
    voice.waiting = c.waiting;
    voice.fail = c.fail;
    const auto started = clock.mono_now();
    hotkey_shot_flush_work(clock, log, voice, "/p", shot);
    // Fatal, because the next line dereferences the time, which stays empty if the list was never
    // read.
    ASSERT_TRUE(voice.read_at);
    EXPECT_EQ(*voice.read_at - started, std::chrono::seconds(20));
    EXPECT_EQ(voice.moved_to, c.moved_to) << c.waiting.size();
    EXPECT_EQ(log.lines(), c.log);
  }
}

}  // namespace
}  // namespace lumo::commands
