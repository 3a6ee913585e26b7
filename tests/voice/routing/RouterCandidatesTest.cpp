// The chats the one voice may route to: which are kept, their order, the cap and their names.
#include "voice/routing/RouterCandidates.h"

#include "RoutingHome.h"

namespace lumo::voice::routing {
namespace {

constexpr std::uint64_t kDayMs = 86'400'000;

class RouterCandidatesTest : public RoutingHome {
 protected:
  // Reduces the candidates to their titles, so that one comparison covers both which chats are
  // kept and their order.
  std::vector<std::string> titles(const std::vector<RouteCandidate>& candidates) {
    std::vector<std::string> out;
    for (const RouteCandidate& c : candidates) out.push_back(c.chat.title);
    return out;
  }
  std::uint64_t now() const { return clock.now_unix_ms(); }
};

// Pinned chats come first, by pin time from newest to oldest; those without a pin time follow by
// last activity. After them come the talk chat, the viewed chat, and then the recent ones, newest
// first. An archived chat is dropped even when pinned, and an old unpinned one is dropped too.
TEST_F(RouterCandidatesTest, KeptChatsInGroupPinAndActivityOrder) {
  const std::string app = project("app");
  const std::string web = project("web");
  workspace(web, "ws-pinned", "lumo/pinned");
  {
    // The pin is set on the workspace, not on the chat. Its chat still sorts by that pin time, 50,
    // ahead of the chats pinned at 20 and 10, although it was last active 50 days ago.
    records::Workspace pinned = *store::load_workspace(data, web, "ws-pinned");
    pinned.pinned = "pinned";
    pinned.pinned_at = 50;
    store::save_workspace(data, pinned);
  }
  chat(app, {.title = "old unpinned", .last_activity = now() - 30 * kDayMs});
  chat(app,
       {.title = "pinned month ago", .last_activity = now() - 30 * kDayMs, .pinned_at = 10, .pinned = true});
  chat(app, {.title = "pinned later", .last_activity = now() - 40 * kDayMs, .pinned_at = 20, .pinned = true});
  chat(app, {.title = "pinned no time a", .last_activity = now() - 3 * kDayMs, .pinned = true});
  chat(app, {.title = "pinned no time b", .last_activity = now() - 2 * kDayMs, .pinned = true});
  chat(web,
       {.title = "in pinned workspace", .last_activity = now() - 50 * kDayMs, .workspace_id = "ws-pinned"});
  chat(app, {.title = "archived pinned", .last_activity = now(), .pinned = true, .archived = true});
  const records::Session talk = chat(app, {.title = "talk", .last_activity = now() - 20 * kDayMs});
  // A last activity of 0 would fail any test of age. The chat is kept because it is the one on
  // screen.
  const records::Session screen = chat(web, {.title = "screen", .last_activity = 0});
  // The window is open at its far end: a chat exactly seven days old is out, and the next one, a
  // single millisecond younger, is in.
  chat(web, {.title = "exactly seven days", .last_activity = now() - 7 * kDayMs});
  chat(web, {.title = "just under seven days", .last_activity = now() - 7 * kDayMs + 1});
  chat(app, {.title = "an hour ago", .last_activity = now() - 3'600'000});

  const std::vector<RouteCandidate> candidates = router_candidate_chats(data, screen.id, talk.id);
  EXPECT_EQ(titles(candidates), (std::vector<std::string>{"in pinned workspace", "pinned later", "pinned month ago",
                                                          "pinned no time b", "pinned no time a", "talk", "screen",
                                                          "an hour ago", "just under seven days"}));
  using Reason = live::RouterChat::Reason;
  EXPECT_EQ(candidates[5].reason, Reason::Talk);
  EXPECT_EQ(candidates[6].reason, Reason::Viewed);
  EXPECT_EQ(candidates[7].reason, Reason::Recent);
  EXPECT_EQ(candidates[0].router_name, "web/ws-pinned");
  EXPECT_EQ(candidates[0].chat.branch, "lumo/pinned");
  // Chats that share a project and workspace are numbered in the order of the list, so the first
  // app/root chat gets #1. The only chat of ws-pinned needs no number. The last candidate is #2
  // because the chat on screen is web/root#1.
  EXPECT_EQ(candidates[1].router_name, "app/root#1");
  EXPECT_EQ(candidates[8].router_name, "web/root#2");
  EXPECT_EQ(candidates[6].last_activity_ms, 0u);

  // The talk chat that is also on screen is the talk chat; a pinned talk chat stays pinned.
  const std::vector<RouteCandidate> same = router_candidate_chats(data, talk.id, talk.id);
  EXPECT_EQ(same[5].chat.title, "talk");
  EXPECT_EQ(same[5].reason, Reason::Talk);
  // Setting the pin time alone is enough to make the chat count as pinned; its pinned flag is not
  // touched here.
  const records::Session pinned_talk = *store::update_session(data, app, talk.id, [](records::Session& s) {
    s.pinned_at = 5;
    return store::Save::Yes;
  });
  const std::vector<RouteCandidate> pinned = router_candidate_chats(data, std::nullopt, pinned_talk.id);
  EXPECT_EQ(pinned[3].chat.title, "talk") << "pin time 5, after 50, 20 and 10";
  EXPECT_EQ(pinned[3].reason, Reason::Pinned);
}

TEST_F(RouterCandidatesTest, AtMostSixtyAndNothingWithoutProjects) {
  EXPECT_TRUE(router_candidate_chats(data, std::nullopt, std::nullopt).empty());
  const std::string app = project("app");
  // The chats are one second apart with chat 0 the newest, so all 62 are recent and the cap alone
  // removes chat 60 and chat 61, the two oldest.
  for (int i = 0; i < 62; ++i)
    chat(app, {.title = "chat " + std::to_string(i), .last_activity = now() - 1000 * static_cast<std::uint64_t>(i + 1)});
  const std::vector<RouteCandidate> candidates = router_candidate_chats(data, std::nullopt, std::nullopt);
  ASSERT_EQ(candidates.size(), 60u);
  EXPECT_EQ(candidates.front().chat.title, "chat 0");
  EXPECT_EQ(candidates.back().chat.title, "chat 59");
  EXPECT_EQ(candidates.back().router_name, "app/root#60");
}

TEST_F(RouterCandidatesTest, LastActivityFromTheTranscriptIsStoredOnce) {
  const std::string app = project("app");
  const records::Session s = chat(app, {.title = "dated by its lines"});
  // Only user and agent lines with a whole, non-negative time count. The tool line at 900, the
  // times -5 and 300.5 and the broken last line are all passed over, which leaves 250 as the
  // latest.
  write_file(app, s, "transcript.jsonl",
             line("user", "a", Json(100)) + line("agent", "b", Json(250)) + line("tool", "t", Json(900)) +
                 line("agent", "c", Json(-5)) + line("user", "d", Json(300.5)) + "{cut\n");
  EXPECT_EQ(chat_last_activity(data, app, *store::load_session(data, app, s.id)), 250u);
  const records::Session stored = *store::load_session(data, app, s.id);
  EXPECT_EQ(stored.last_activity, 250u);
  // Without the transcript, the second call can answer only from the time that the first call
  // stored in the record.
  std::filesystem::remove(chat_folder(app, s) / "transcript.jsonl");
  EXPECT_EQ(chat_last_activity(data, app, stored), 250u) << "read from the record";

  const records::Session undated = chat(app, {.title = "no dated lines"});
  write_file(app, undated, "transcript.jsonl", line("tool", "t", Json(5)));
  EXPECT_EQ(chat_last_activity(data, app, undated), 0u);
  // The 0 returned for a chat with no usable time is not saved. The record stays without a time,
  // so "unknown" is not mistaken for a stored value.
  EXPECT_EQ(store::load_session(data, app, undated.id)->last_activity, std::nullopt);
}

}  // namespace
}  // namespace lumo::voice::routing
