/*
 * Checks the small helpers the routing builds its texts from: the one-line form of a task, the
 * filler words left out of matching, and the agent's last reply read from a transcript. The reply
 * is checked twice, first over transcript text given directly and then over a transcript the store
 * has written in a temp folder, where the limit on how much is read also shows.
 */
#include "voice/routing/RoutingHelpers.h"

#include "platform/DataFolder.h"
#include "store/Transcript.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::voice::routing {
namespace {

using Json = nlohmann::ordered_json;

// The status is compared exactly: "Done" with a capital, or a number, gives the line without a
// mark. An entry that is no object, or has no usable title, gives no line at all.
TEST(RoutingHelpers, TaskLinesCarryTheirMark) {
  struct Task {
    const char* task;
    std::optional<std::string> line;
  };
  const Task tasks[] = {
      {R"({"title":"  Fix login ","status":"done"})", "Fix login \u2713"},
      {R"({"title":"Fix","status":"completed"})", "Fix \u2713"},
      {R"({"content":"Ship","status":"in_progress"})", "Ship \u2190 now"},
      {R"({"title":"Ship","status":"started"})", "Ship \u2190 now"},
      {R"({"title":"Ship","status":"Done"})", "Ship"},
      {R"({"title":"Ship","status":1})", "Ship"},
      {R"({"title":"  ","content":"Set"})", std::nullopt},  // a title, even blank, wins
      {R"({"title":7,"content":"Set"})", std::nullopt},
      {R"({"status":"done"})", std::nullopt},
      {R"("Ship")", std::nullopt},
  };
  for (const Task& c : tasks)
    EXPECT_EQ(task_line_with_mark(Json::parse(c.task)), c.line) << c.task;
}

// The comparison is exact, so a caller that wants "The" treated as filler has to lower its case
// first; the empty string counts as a content word too.
TEST(RoutingHelpers, FillerWordsAreNoContentWords) {
  for (std::string_view filler : {"a", "an", "my", "the", "our", "one", "this", "that", "file", "class", "named",
                                  "method", "called", "function"})
    EXPECT_FALSE(is_content_word(filler)) << filler;
  for (std::string_view word : {"The", "login", "x", "", "files"})
    EXPECT_TRUE(is_content_word(word)) << word;
}

// The search goes past the user's line and past agent lines whose time is missing or negative,
// which leaves the first line. Its LUMO-SAY part is cut off and its time of 5 kept.
TEST(RoutingHelpers, LastAgentReplyFromTheTranscriptTail) {
  EXPECT_EQ(last_agent_reply_in("{\"kind\":\"agent\",\"ts\":5,\"text\":\"Done.\\nLUMO-SAY: done\"}\n"
                                "{\"kind\":\"agent\",\"text\":\"no time\"}\n"
                                "{\"kind\":\"agent\",\"ts\":-1,\"text\":\"negative\"}\n"
                                "{\"kind\":\"user\",\"ts\":9,\"text\":\"thanks\"}\n"),
            (LastAgentReply{"Done.", 5}));

  lumo::testing::TempDir home;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  const std::string folder = (home / "project").string();
  std::filesystem::create_directories(folder);
  EXPECT_EQ(last_agent_reply(data, folder, "chat1"), std::nullopt);  // no transcript

  store::append_transcript_entry(data, folder, std::string_view("chat1"),
                                 Json{{"kind", "agent"}, {"text", "first"}, {"spoke_at", 10}});
  store::append_transcript_entry(data, folder, std::string_view("chat1"),
                                 Json{{"kind", "agent"}, {"text", "second  \nLUMO-SAY: hi"}, {"spoke_at", 20}});
  EXPECT_EQ(last_agent_reply(data, folder, "chat1"), (LastAgentReply{"second", 20}));
  // More than the 128 KiB read of other lines after them: the replies are out of reach.
  for (int i = 0; i < 3000; ++i)
    store::append_transcript_entry(data, folder, std::string_view("chat1"),
                                   Json{{"kind", "tool"}, {"text", std::string(60, 'x')}});
  // Each of the 3000 lines holds 60 letters besides its keys, so over 180,000 bytes follow the
  // replies, against the 131,072 that are read.
  EXPECT_EQ(last_agent_reply(data, folder, "chat1"), std::nullopt);
}

}  // namespace
}  // namespace lumo::voice::routing
