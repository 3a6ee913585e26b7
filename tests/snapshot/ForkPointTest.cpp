// Where a fork of a chat starts: the checkpoint whose files the new chat gets, where the agent's
// session is cut, the message handed back before a user's message, and the sentence the new chat
// shows.
#include "snapshot/ForkPoint.h"

#include "Matchers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::snapshot {
namespace {

using Json = nlohmann::ordered_json;

// Parsing throws on malformed JSON, so a typo in a line stops the test program or the test instead
// of yielding a shorter chat.
std::vector<Json> fork_entries(std::initializer_list<std::string_view> lines) {
  std::vector<Json> entries;
  for (std::string_view line : lines)
    entries.push_back(Json::parse(line));
  return entries;
}

// Two turns: checkpoint 1 at 100 before the request at 110, checkpoint 2 at 300 with only
// bookkeeping between it and the request at 305 (written after it), then a spoken turn at 500.
const std::vector<Json> kForkChat = fork_entries({
    R"({"kind":"user","text":"make a login page","attachments":["/p/a.png","/p/b.txt"],"ts":110})",
    R"({"kind":"tool","text":"edit","ts":150})",
    R"({"kind":"agent","text":"Done.","ts":200})",
    R"({"kind":"user","text":"relayed","said":true,"ts":250})",
    R"({"kind":"agent","text":"relayed reply","said":true,"ts":260})",
    R"({"kind":"setup","ts":301})",
    R"({"kind":"checkpoint","n":2,"ts":302})",
    R"({"kind":"user","text":"now tests","ts":305})",
    R"({"kind":"agent","text":"Tests added.","ts":400})",
    R"({"kind":"voice_turn","text":"and docs","ts":500})",
    R"({"kind":"agent","text":"Docs too.","ts":600})",
});
// Each pair is a checkpoint's number and its time. The third lies between the reply at 400 and the
// spoken turn at 500.
const std::vector<CheckpointPair> kForkCheckpoints = {{1, 100}, {2, 300}, {3, 490}};

TEST(ForkPoint, CheckpointPairsKeepOnlyWholeRecords) {
  const auto records = fork_entries({R"({"n":1,"ts":5,"commit":"a"})", R"({"n":2})", R"({"n":-3,"ts":7})",
                                      R"({"n":4,"ts":"8"})", R"({"n":5,"ts":9})"});
  // Number 2 has no time, -3 is negative and the time "8" is a string, so these three are dropped.
  // The two whole records keep their order, and the extra "commit" key does no harm.
  EXPECT_EQ(checkpoint_pairs(records), (std::vector<CheckpointPair>{{1, 5}, {5, 9}}));
}

TEST(ForkPoint, TurnStartsAndTheirCheckpoints) {
  EXPECT_TRUE(is_turn_start(Json::parse(R"({"kind":"user"})")));
  // The "said" mark rules out a user entry, which was only relayed, but not a voice turn.
  EXPECT_TRUE(is_turn_start(Json::parse(R"({"kind":"voice_turn","said":true})")));
  EXPECT_FALSE(is_turn_start(Json::parse(R"({"kind":"user","said":true})")));
  EXPECT_FALSE(is_turn_start(Json::parse(R"({"kind":"agent"})")));

  // The user entry at 250 comes first but is marked "said", so the search goes on to 305.
  EXPECT_EQ(earliest_turn_start_after(kForkChat, 200), 305u);
  // The time itself is excluded: the turn at 500 is not after 500.
  EXPECT_EQ(earliest_turn_start_after(kForkChat, 500), std::nullopt);
  EXPECT_EQ(checkpoint_for_turn(kForkChat, kForkCheckpoints, 110), 1u);
  // Between the checkpoint at 300 and the request at 305 stand only setup and checkpoint entries,
  // so no other turn can claim it.
  EXPECT_EQ(checkpoint_for_turn(kForkChat, kForkCheckpoints, 305), 2u);
  EXPECT_EQ(checkpoint_for_turn(kForkChat, kForkCheckpoints, 500), 3u);
  // Checkpoint 1 belongs to the turn at 110. The later turn gets no answer rather than files from
  // before that earlier turn's work.
  EXPECT_EQ(checkpoint_for_turn(kForkChat, {{1, 100}}, 305), std::nullopt);
  // A request written before its checkpoint is that checkpoint's turn.
  const auto early = fork_entries({R"({"kind":"user","text":"x","ts":50})", R"({"kind":"checkpoint","ts":60})"});
  // The checkpoint's time, 55, is later than the request's, 50, and still it is the one found.
  EXPECT_EQ(checkpoint_for_turn(early, {{7, 55}}, 50), 7u);
}

TEST(ForkPoint, ResolvesEveryPoint) {
  struct Case {
    bool after;
    std::uint64_t at;
    ForkPoint point;
  };
  // Forking after a reply goes by the next turn: for the reply at 200 that is 305, so the files
  // come from checkpoint 2 and the session is cut at 305. The reply at 600 has no turn after it,
  // so the whole chat is taken with no checkpoint and no cut. Forking before a message uses that
  // message's own checkpoint and time, and hands its text and attachments back.
  const std::vector<Case> cases = {
      {true, 200, {ForkPoint::Kind::AtCheckpoint, 2, std::nullopt, 305}},
      {true, 400, {ForkPoint::Kind::AtCheckpoint, 3, std::nullopt, 500}},
      {true, 600, {ForkPoint::Kind::WholeChat, 0, std::nullopt, std::nullopt}},
      {false, 110,
       {ForkPoint::Kind::AtCheckpoint, 1, ForkMessage{"make a login page", {"/p/a.png", "/p/b.txt"}}, 110}},
      {false, 305, {ForkPoint::Kind::AtCheckpoint, 2, ForkMessage{"now tests", {}}, 305}},
      {false, 500, {ForkPoint::Kind::AtCheckpoint, 3, ForkMessage{"and docs", {}}, 500}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(resolve_fork_point(kForkChat, kForkCheckpoints, c.after, c.at), testing::HasValue(c.point))
        << c.after << " " << c.at;
}

TEST(ForkPoint, RefusesPointsItCantResolve) {
  struct Case {
    bool after;
    std::uint64_t at;
    std::vector<CheckpointPair> checkpoints;
    std::string_view error;
  };
  // The time must be that of a fitting entry: 150 is a tool step, 250 and 260 were relayed, and
  // 111 misses the message at 110 by one. With checkpoint 1 alone, the reply at 200 is found but
  // the turn after it, at 305, has no checkpoint, so a different error is given.
  const std::vector<Case> cases = {
      {true, 150, kForkCheckpoints, "That reply isn't in this chat any more"},
      {true, 260, kForkCheckpoints, "That reply isn't in this chat any more"},  // relayed by the voice
      {true, 0, kForkCheckpoints, "That reply isn't in this chat any more"},
      {true, 200, {{1, 100}}, "Lumo has no snapshot of the files after that reply"},
      {false, 250, kForkCheckpoints, "That message isn't in this chat any more"},
      {false, 111, kForkCheckpoints, "That message isn't in this chat any more"},
      {false, 305, {{1, 100}}, "Lumo has no snapshot of the files before that message"},
      {false, 110, {}, "Lumo has no snapshot of the files before that message"},
  };
  for (const Case& c : cases)
    EXPECT_THAT(resolve_fork_point(kForkChat, c.checkpoints, c.after, c.at), testing::FailsWith(std::string(c.error)))
        << c.after << " " << c.at;
}

TEST(ForkPoint, EntriesWithoutTimeMatchOnlyZero) {
  const auto entries = fork_entries({R"({"kind":"user","text":"first"})", R"({"kind":"agent","text":"ok"})"});
  // An entry without "ts" counts as time 0, so 0 finds it and the checkpoint at 0 serves it.
  EXPECT_THAT(resolve_fork_point(entries, {{1, 0}}, false, 0),
              testing::HasValue(ForkPoint{ForkPoint::Kind::AtCheckpoint, 1, ForkMessage{"first", {}}, 0}));
  // No turn follows this reply, so the empty checkpoint list is no obstacle.
  EXPECT_THAT(resolve_fork_point(entries, {}, true, 0), testing::HasValue(ForkPoint{}));
  EXPECT_FALSE(resolve_fork_point(entries, {{1, 0}}, false, 5));
}

TEST(ForkPoint, Describes) {
  // The title loses its outer blanks. The first flag picks "after this reply" or "before your
  // message", the second whether the agent remembers or starts fresh.
  EXPECT_EQ(describe_fork_point("  Login page ", true, "Claude Code", true),
            "Forked from “Login page” after this reply — Claude Code remembers the conversation up to here.");
  EXPECT_EQ(describe_fork_point("Chat", false, "Cursor", false),
            "Forked from “Chat” before your message — Cursor starts fresh with the conversation up to here as "
            "text.");
}

}  // namespace
}  // namespace lumo::snapshot
