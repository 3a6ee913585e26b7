// The writer of a voice's socket: frames in queue order, and what it keeps for the connection.
#include "voice/live/VoiceWriter.h"

#include "LiveVoiceHome.h"
#include "RecordingSocket.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumo::voice::live {
namespace {

// Runs voice_writer_task against a recording socket and checks what it leaves behind. Each test
// queues outbound items, lets the writer take them, then reads the frames, the chat's cells, the
// reply deadline or the log. Where the queue is closed beforehand, the task runs on the test's own
// thread; the failure test leaves it open and needs a second thread.
class VoiceWriterTest : public ::testing::Test {
 protected:
  // The texts the writer notes are kept in `noted`.
  struct Noting final : VoiceWriterSide {
    explicit Noting(std::vector<std::string>& noted) : noted(noted) {}
    void note_sent_client_text(const VoiceContext&, const VoiceOutbound& sent) override { noted.push_back(sent.payload); }
    std::optional<std::string> turn_start(const VoiceContext&, std::uint64_t) override { return std::nullopt; }
    void turn_end(std::uint64_t) override {}
    std::vector<std::string>& noted;
  };

  VoiceWriterParts parts() { return {home.clock, home.log, side}; }

  lumo::testing::LiveVoiceHome home;
  std::vector<std::string> noted;
  Noting side{noted};
};

TEST_F(VoiceWriterTest, WritesInOrderAndKeepsTheConnectionsFigures) {
  VoiceContext chat = home.context("s1");
  // Filled beforehand, so that the empty list checked after the run shows the writer cleared it.
  chat.cells->turn_calls.value = {"send_claude {}"};
  auto queue = std::make_shared<OutboundQueue>();
  auto deadline = std::make_shared<std::atomic<std::uint64_t>>(0);
  RecordingSocket socket;
  const std::uint64_t start = home.clock.now_unix_ms();

  queue->try_send(VoiceOutbound::activity_start());
  queue->try_send(VoiceOutbound::audio(std::string(640, 'A')));  // 240 samples
  queue->try_send(VoiceOutbound::audio(std::string(8, 'B')));    // 3
  queue->try_send(VoiceOutbound::text("(note)"));
  // The true marks a tool answer. It keeps this payload out of the noted texts, while the unmarked
  // JSON after it is noted.
  queue->try_send(VoiceOutbound::json(R"j({"toolResponse":{}})j", true));
  queue->try_send(VoiceOutbound::json(R"j({"clientContent":{}})j"));
  // Closing does not drop what is queued: all six items are still written, and then the call below
  // returns.
  queue->close();
  voice_writer_task(parts(), chat, socket, queue, deadline);

  EXPECT_EQ(socket.frames().size(), 6u);
  EXPECT_EQ(socket.frames()[0], R"({"realtimeInput":{"activityStart":{}}})");
  EXPECT_EQ(socket.frames()[3], R"j({"realtimeInput":{"text":"(note)"}})j");
  // Base64 turns 4 characters into 3 bytes, and a sample takes 2 bytes: 640 characters are 480
  // bytes or 240 samples, 8 characters are 6 bytes or 3 samples, together 243.
  EXPECT_EQ(chat.cells->usage.mic_samples.load(), 243u);
  EXPECT_TRUE(chat.cells->turn_calls.value.empty());
  // The clock is not moved during this test, so the time can be compared exactly.
  EXPECT_EQ(chat.cells->last_activity_ms.load(), start);
  EXPECT_EQ(socket.frames()[5], R"j({"clientContent":{}})j");
  // The texts of the user's role are noted, the tool answer is not.
  EXPECT_EQ(noted, (std::vector<std::string>{"(note)", R"j({"clientContent":{}})j"}));
}

TEST_F(VoiceWriterTest, AnEndedTurnOrAToolAnswerStartsTheReplyDeadline) {
  const std::pair<VoiceOutbound, bool> cases[] = {
      {VoiceOutbound::activity_end(), true},
      {VoiceOutbound::json(R"({"toolResponse":{}})", true), true},
      {VoiceOutbound::json(R"({"clientContent":{}})", false), false},
      {VoiceOutbound::audio("AAAA"), false},
  };
  for (const auto& [item, starts] : cases) {
    // Context, queue and deadline are new for each case, so a deadline started by one item can't
    // be mistaken for the next one's.
    VoiceContext chat = home.context("s1");
    auto queue = std::make_shared<OutboundQueue>();
    auto deadline = std::make_shared<std::atomic<std::uint64_t>>(0);
    RecordingSocket socket;
    home.clock.advance(std::chrono::seconds(1));
    queue->try_send(item);
    queue->close();
    voice_writer_task(parts(), chat, socket, queue, deadline);
    // The clock moves before the writer runs and not during it, so the deadline is exactly that
    // time plus the allowance. Zero means none was started.
    EXPECT_EQ(deadline->load(), starts ? home.clock.now_unix_ms() + kReplyDeadlineMs : 0u) << item.payload;
  }
}

TEST_F(VoiceWriterTest, AFailedWriteEndsTheWriterAndClosesItsQueue) {
  VoiceContext chat = home.context("s1");
  auto queue = std::make_shared<OutboundQueue>();
  RecordingSocket socket(1);
  // The queue stays open here, so it is the failed write that has to end the task; otherwise join
  // would never return.
  std::thread writer([&] { voice_writer_task(parts(), chat, socket, queue, nullptr); });
  queue->try_send(VoiceOutbound::activity_start());
  queue->try_send(VoiceOutbound::activity_end());
  writer.join();
  EXPECT_TRUE(queue->closed());
  // After the failure a sender is told that the queue is closed, so items don't pile up with
  // nobody to write them.
  EXPECT_EQ(queue->try_send(VoiceOutbound::activity_start()), base::SendResult::Closed);
  EXPECT_EQ(socket.frames().size(), 1u);
  ASSERT_FALSE(home.log.lines().empty());
  EXPECT_EQ(home.log.lines().back(), "[gemini] s1 stopped sending: the connection has ended");
}

}  // namespace
}  // namespace lumo::voice::live
