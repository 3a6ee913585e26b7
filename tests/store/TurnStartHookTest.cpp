/*
 * Runs the turn-start hook against the fixture's data folder with a recorder standing in for the
 * work it asks of others. The transcript read back shows what was stored, and the recorder's list
 * shows which follow-up calls came and in what order.
 */
#include "store/TurnStartHook.h"

#include "StoreFixture.h"
#include "base/JsonTree.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

using ::testing::ElementsAre;

class RecordingStartNeeds final : public TurnStartNeeds {
 public:
  // Both overrides append here, so one ElementsAre checks the order across the two kinds of call
  // and that no other came.
  std::vector<std::string> calls;
  void schedule_title_job(std::string_view folder, std::string_view sid) override {
    calls.push_back("title " + std::string(folder) + " " + std::string(sid));
  }
  void set_chat_mode(std::string_view, std::string_view sid, std::string_view mode, std::uint64_t now_ms) override {
    calls.push_back("mode " + std::string(sid) + " " + std::string(mode) + " " + std::to_string(now_ms));
  }
};

class TurnStartHookTest : public StoreTest {
 protected:
  RecordingStartNeeds needs;
};

TEST_F(TurnStartHookTest, APreparedEntryIsWrittenBeforeTheTitleJob) {
  make_chat("c1");
  TurnStartHook hook{records::JsonValue(nlohmann::ordered_json{{"type", "handoff"}, {"text", "Over to Codex"}}), true};
  hook.run(needs, data, folder, "c1", 42);
  auto entries = read_transcript(data, folder, "c1");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["text"], "Over to Codex");
  EXPECT_THAT(needs.calls, ElementsAre("title " + folder + " c1", "mode c1 plan 42"));
}

TEST_F(TurnStartHookTest, WithoutAPreparedEntryNoTitleJob) {
  make_chat("c1");
  TurnStartHook{}.run(needs, data, folder, "c1", 42);
  // Without an entry the flag still leads to the mode call. The run before it has neither, so 43
  // is the only time recorded.
  TurnStartHook{std::nullopt, true}.run(needs, data, folder, "c1", 43);
  EXPECT_TRUE(read_transcript(data, folder, "c1").empty());
  EXPECT_THAT(needs.calls, ElementsAre("mode c1 plan 43"));
}

}  // namespace
}  // namespace lumo::store
