/*
 * Checks the queue of news waiting to be spoken by the voices. Queueing picks the voice from the
 * given key, the microphone's holder or the router, and either stores the news or drops it with a
 * report. Entries leave again when their request is forgotten or when voice stops. The first test
 * is one long sequence on a single rig, so its later counts build on the earlier calls. The second
 * covers merging several relays into one and splitting off those whose chat is gone.
 */
#include "voice/live/RelayQueue.h"

#include "LiveRig.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>

namespace lumo::voice::live {
namespace {

// Reads under the queue's own lock and keeps the queue's order, so the tests check order as well
// as content.
std::vector<std::string> keys_of(LiveRig& rig) {
  std::vector<std::string> keys;
  std::lock_guard lock(rig.session.pending_relays.lock);
  for (const PendingRelay& relay : rig.session.pending_relays.value)
    keys.push_back(relay.key + ":" + relay.text);
  return keys;
}

TEST(RelayQueueTest, NewsIsQueuedForItsVoiceOrDroppedWhenNoVoiceCanSayIt) {
  LiveRig rig;
  rig.relays.queue_voice_relay(std::string("sid-1"), RelayKind::Reply, "done", 0, std::nullopt, 1);
  ASSERT_EQ(rig.dropped.size(), 1u);  // no voice session runs
  EXPECT_EQ(rig.dropped[0].text, "voice_off:done");

  VoiceContext open = rig.context("sid-1", std::string("sid-1"));
  rig.open_voices({open});
  rig.relays.queue_voice_relay(std::string("sid-1"), RelayKind::Reply, "   ", 0, std::nullopt, std::nullopt);
  // The outer spaces are trimmed before storing, 2000 is the delay in milliseconds until it is
  // ready, and 7 is the request number by which it is forgotten further down.
  rig.relays.queue_voice_relay(std::string("sid-1"), RelayKind::Ask, " a question ", 2000, std::nullopt, 7);
  rig.relays.queue_voice_relay(std::string(kRouterKey), RelayKind::Report, "report", 0, std::nullopt,
                               std::nullopt);
  EXPECT_EQ(rig.reconciles, 0);  // an open voice, and the cross-chat voice, need none
  // This chat has no open voice, but since another voice runs the news is kept and one reconcile
  // is asked for.
  rig.relays.queue_voice_relay(std::string("sid-2"), RelayKind::Reply, "for a closed chat", 0, std::nullopt,
                               7);
  EXPECT_EQ(rig.reconciles, 1);
  // Without a key: the voice that holds the microphone, else the cross-chat voice.
  rig.relays.queue_voice_relay(std::nullopt, RelayKind::Reply, "to nobody", 0, std::nullopt, std::nullopt);
  rig.route.set_writer(std::string("sid-1"), rig.queue);
  rig.relays.queue_voice_relay(std::nullopt, RelayKind::Reply, "to the holder", 0, std::nullopt,
                               std::nullopt);
  EXPECT_EQ(keys_of(rig),
            (std::vector<std::string>{"sid-1:a question", "router:report", "sid-2:for a closed chat",
                                      "router:to nobody", "sid-1:to the holder"}));
  {
    // Held only to the end of this block, as the calls below use the queue again.
    std::lock_guard lock(rig.session.pending_relays.lock);
    EXPECT_EQ(rig.session.pending_relays.value[0].ready_at, rig.clock.now_unix_ms() + 2000);
  }
  EXPECT_EQ(rig.dropped.size(), 1u);  // the blank one went without a report

  // Removes both entries of request 7, though they belong to different chats; entries without a
  // number stay. Nothing is reported as dropped.
  rig.relays.forget_voice_request(7);
  EXPECT_EQ(keys_of(rig),
            (std::vector<std::string>{"router:report", "router:to nobody", "sid-1:to the holder"}));
  rig.relays.stop_voice_for_chat();
  EXPECT_TRUE(keys_of(rig).empty());
  // One report from the start plus the three entries still queued, in queue order, so the last is
  // the holder's.
  ASSERT_EQ(rig.dropped.size(), 4u);
  EXPECT_EQ(rig.dropped[3].text, "voice_off:to the holder");
  // Stopping again with an empty queue adds no reports.
  rig.relays.stop_voice_for_chat();
  EXPECT_EQ(rig.dropped.size(), 4u);
}

TEST(RelayQueueTest, RelaysMergeAndThoseOfGoneChatsAreSplitOff) {
  LiveRig rig;
  // Makes kept-chat known to the store; it has no open voice, so this record alone keeps its
  // relay.
  store::save_session(rig.data, rig.project, records::Session{.id = "kept-chat", .folder = rig.project, .harness = "claude"});
  std::vector<PendingRelay> relays = {{.key = "gone-open", .text = " a "},
                                      {.key = "kept-chat", .text = "b\n"},
                                      {.key = "gone", .text = "c"},
                                      {.key = std::string(kRouterKey), .text = "d"}};
  const PendingRelay merged = merge_relays(relays);
  // The merged relay takes the first one's key, and the texts are trimmed and joined by line
  // breaks.
  EXPECT_EQ(merged.key, "gone-open");
  EXPECT_EQ(merged.text, "a\nb\nc\nd");

  const std::vector<std::string> open = {"gone-open"};
  // A relay is kept if its voice is open, its chat is stored or it is the router's; "gone" is none
  // of these. The others keep their order.
  const SplitRelays split = split_gone_relays(relays, open, rig.data);
  ASSERT_EQ(split.gone.size(), 1u);
  EXPECT_EQ(split.gone[0].key, "gone");
  ASSERT_EQ(split.kept.size(), 3u);
  EXPECT_EQ(split.kept[0].key, "gone-open");
  EXPECT_EQ(split.kept[2].key, "router");
}

}  // namespace
}  // namespace lumo::voice::live
