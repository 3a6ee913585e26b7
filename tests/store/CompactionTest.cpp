/*
 * Checks how the outcome of a compaction is turned into a failure reason or none, and how a
 * callback made for one project and agent kind passes a finished compaction to its receiver. The
 * recorder runs each outcome through the same reason function that the table covers.
 */
#include "store/Compaction.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo::store {
namespace {

TEST(CompactionTest, FailureReasons) {
  struct Case {
    CompactOutcome outcome;
    std::optional<std::string> reason;
  };
  // The flags after the text are failed, then stopped. Stopped is looked at first and gives a
  // fixed wording, a failed reply gives its trimmed text, and a reply with neither flag has no
  // reason whatever its text says.
  const Case cases[] = {
      {Error("the agent's process ended"), "the agent's process ended"},
      {CompactReply{"Stopped.", false, true}, "it was stopped"},
      {CompactReply{"Stopped. Before that: compacting", true, true}, "it was stopped"},
      // The stop fact decides, not the words.
      {CompactReply{"Stopped.", false}, std::nullopt},
      {CompactReply{"Stopped. Before that: compacting", true}, "Stopped. Before that: compacting"},
      {CompactReply{"Stopped early", false}, std::nullopt},
      {CompactReply{"  context too large \n", true}, "context too large"},
      {CompactReply{"  ", true}, "the agent gave no details"},
      {CompactReply{"Compacted.", false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_failure_reason(c.outcome), c.reason);
}

class RecordingFinished final : public CompactionFinished {
 public:
  std::vector<std::string> calls;
  void compaction_finished(std::string_view folder, std::string_view sid, bool is_claude,
                           const CompactOutcome& outcome) override {
    calls.push_back(std::string(folder) + " " + std::string(sid) + " " + (is_claude ? "claude" : "other") + " " +
                    compact_failure_reason(outcome).value_or("ok"));
  }
};

TEST(CompactionTest, TheCallbackCarriesTheProjectAndAgentKind) {
  RecordingFinished finished;
  CompactionCallback callback = compaction_callback(finished, "/p", true);
  callback("c1", CompactReply{"done", false});
  // The callback is called straight from the temporary.
  compaction_callback(finished, "/q", false)("c2", Error("failed to start"));
  EXPECT_EQ(finished.calls, (std::vector<std::string>{"/p c1 claude ok", "/q c2 other failed to start"}));
}

}  // namespace
}  // namespace lumo::store
