/*
 * Checks that posted messages reach a voice's outbound queue only while one is set and open, and
 * that a copied context shares its cells. Each test builds its own fixture, so queues and counters
 * start fresh.
 */
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/VoiceContext.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumo::voice::live {
namespace {

// Declaration order matters: the route is built from the flags, and the context's cells from the
// replies and the route, so those members must come first.
struct ContextFixture {
  audio::ReplyAudio replies;
  VoiceActivityFlags flags;
  MicRoute route{flags, [](audio::TurnStats, std::string_view, std::uint8_t) {}};
  VoiceContext context{"sid-1", "/work/p", "Puck", std::string("sid-1"),
                       std::make_shared<VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                                    std::make_shared<std::atomic<bool>>(false))};
};

TEST(VoiceContextTest, APostWithNoQueueOrAClosedQueueIsDroppedAndAnOpenQueueGetsItInOrder) {
  ContextFixture f;
  post_voice_message(f.context.link(), VoiceOutbound::activity_start());  // between connections

  auto queue = std::make_shared<OutboundQueue>();
  {
    std::lock_guard lock(f.context.link().outbound.lock);
    f.context.link().outbound.value = queue;
  }
  post_voice_message(f.context.link(), VoiceOutbound::audio("AAAA"));
  post_voice_message(f.context.link(), VoiceOutbound::activity_end());
  // Closing refuses later posts but keeps what was already accepted, so the drain below still
  // finds the audio and the activity end, in posting order.
  queue->close();
  post_voice_message(f.context.link(), VoiceOutbound::text("late"));

  std::vector<VoiceOutbound::Kind> kinds;
  while (auto item = queue->try_recv()) kinds.push_back(item->kind);
  EXPECT_EQ(kinds, (std::vector{VoiceOutbound::Kind::Audio, VoiceOutbound::Kind::ActivityEnd}));
  EXPECT_EQ(VoiceOutbound::audio("AAAAAAAA").audio_samples(), 3u);
}

TEST(VoiceContextTest, ACopySharesTheCellsButKeepsItsOwnTexts) {
  ContextFixture f;
  VoiceContext copy = f.context;
  // The counter lives in the shared cells, so raising it through the original shows as 1 in the
  // copy.
  f.context.cells->socket_generation.fetch_add(1);
  f.context.folder = "/elsewhere";
  EXPECT_EQ(copy.cells->socket_generation.load(), 1u);
  EXPECT_EQ(copy.folder, "/work/p");
}

}  // namespace
}  // namespace lumo::voice::live
