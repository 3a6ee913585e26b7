// A spoken request's delivery: the steer, queue or start decision, and what a delivery through the
// voice tools takes, tells and records (conversation lines and screenshots taken once, message-box
// files moved into the chat's uploads, the confirmation in the one-voice mode, the analytics).
#include "../live/LiveRig.h"
#include "base/Text.h"
#include "store/ChatStore.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/live/VoiceRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace lumo::voice::delivery {
namespace {

using Json = nlohmann::ordered_json;

// A chat whose running turn is in `state`, which takes a steer when `steers`, and whose queue
// answers `enqueue`; what the decision asked is recorded.
class DecisionRoad final : public AgentRoad {
 public:
  // The starting values describe an idle chat. The cases overwrite these four answers before the
  // decision is asked.
  platform::TurnState state = platform::TurnState::NotRunning;
  bool setup_busy = false;
  bool steers = false;
  EnqueueKind enqueue = EnqueueKind::StartNow;
  // Holds the steer and enqueue calls in the order they came, so a case can check both that one
  // was tried before the other and that neither was tried.
  std::vector<std::string> asked;

  std::optional<std::string> active_chat_id() override { return std::nullopt; }
  platform::TurnState chat_busy_state(std::string_view) override { return state; }
  bool workspace_setup_busy(std::string_view) override { return setup_busy; }
  bool chat_being_deleted(std::string_view) override { return false; }
  // The call is recorded before the answer is given, so a refused steer shows up in the record
  // too.
  bool steer_running_turn(std::string_view sid, std::string_view text) override {
    asked.push_back(std::string("steer ") + std::string(sid) + " " + std::string(text));
    return steers;
  }
  // The spoken text and the full task arrive as separate arguments and are recorded side by side,
  // with the in-flight number last, as in "enqueue sid-1 fix it TASK 7".
  Enqueue enqueue_spoken_request(std::string_view, std::string_view sid, std::string text, std::string task,
                                 std::uint64_t in_flight) override {
    asked.push_back("enqueue " + std::string(sid) + " " + text + " " + task + " " + std::to_string(in_flight));
    return Enqueue{enqueue, std::nullopt};
  }
  void schedule_chat_title(std::string_view, std::string_view, std::string_view) override {}
  AgentTurnEnd start_turn(AgentTurn) override { return {}; }
  void wait_for_turn_end(std::string_view, std::uint64_t, std::chrono::seconds) override {}
  std::optional<records::HarnessId> other_installed_agent(std::string_view, records::HarnessId) override {
    return std::nullopt;
  }
};

// Runs one table of situations through decide_delivery and compares the outcome, the reported flag
// and the exact calls made on the road.
TEST(VoiceDeliveryTest, AChatsOwnVoiceSteersQueuesOrStarts) {
  using platform::TurnState;
  struct Case {
    std::string name;
    TurnState state;
    bool steers;
    EnqueueKind enqueue;
    bool chat_voice;
    bool multi;
    bool setup_busy;
    bool has_chat;
    Delivery delivery;
    // True in the rows where a running turn was found and the decision went ahead, even if that
    // turn ended before the enqueue. It is false for an idle chat and where no decision is made.
    bool reported;
    std::vector<std::string> asked;
  };
  // A steer passes the whole task text, not the bare spoken words, while the enqueue below gets
  // both.
  const std::string steer = "steer sid-1 TASK";
  const std::string enqueue = "enqueue sid-1 fix it TASK 7";
  // The enqueue answer settles the result once no steer was taken: Queued gives Queued, while
  // StartNow and StartWithFollowUp both give Sent. An unsteerable turn is still asked to steer
  // first. The last four rows set a road that would accept a steer and would queue, so a decision
  // that consulted it would not end as Sent with an empty record.
  const Case cases[] = {
      {"a working agent takes the steer", TurnState::Steerable, true, EnqueueKind::StartNow, true, false, false, true,
       Delivery::Steered, true, {steer}},
      {"a refused steer is queued", TurnState::Steerable, false, EnqueueKind::Queued, true, false, false, true,
       Delivery::Queued, true, {steer, enqueue}},
      {"a turn that can't be steered now", TurnState::Unsteerable, false, EnqueueKind::Queued, true, false, false, true,
       Delivery::Queued, true, {steer, enqueue}},
      {"the turn ended before the enqueue", TurnState::Steerable, false, EnqueueKind::StartNow, true, false, false, true,
       Delivery::Sent, true, {steer, enqueue}},
      {"an idle chat starts a turn", TurnState::NotRunning, false, EnqueueKind::StartNow, true, false, false, true,
       Delivery::Sent, false, {enqueue}},
      {"a stopping turn hands over its slot", TurnState::NotRunning, false, EnqueueKind::StartWithFollowUp, true, false,
       false, true, Delivery::Sent, false, {enqueue}},
      {"a project voice never decides", TurnState::Steerable, true, EnqueueKind::Queued, false, false, false, true,
       Delivery::Sent, false, {}},
      {"a voice of several chats never decides", TurnState::Steerable, true, EnqueueKind::Queued, true, true, false,
       true, Delivery::Sent, false, {}},
      {"a workspace being set up", TurnState::Steerable, true, EnqueueKind::Queued, true, false, true, true,
       Delivery::Sent, false, {}},
      {"no chat at all", TurnState::Steerable, true, EnqueueKind::Queued, true, false, false, false, Delivery::Sent,
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new road for each case keeps the calls of one row out of the next row's record.
    DecisionRoad road;
    road.state = c.state;
    road.steers = c.steers;
    road.enqueue = c.enqueue;
    road.setup_busy = c.setup_busy;
    // Without a chat the id is nullopt rather than an empty string. The 7 is the in-flight number
    // that must come back unchanged at the end of the recorded enqueue.
    const DeliveryDecision decision = decide_delivery(
        road, DecisionFacts{c.has_chat ? std::optional<std::string>("sid-1") : std::nullopt, "/p", c.chat_voice,
                            c.multi, "fix it", "TASK", 7});
    EXPECT_EQ(decision.delivery, c.delivery);
    EXPECT_EQ(decision.reported, c.reported);
    EXPECT_EQ(road.asked, c.asked);
  }
}

// Sends two requests through the same voice: the first must carry the lines, the screenshot and
// both files, and the second must find all of them gone.
TEST(VoiceDeliveryTest, EachRequestTakesTheVoicesLinesShotsAndFilesOnce) {
  live::LiveRig rig;
  live::VoiceRegistry registry{rig.session};
  // The delivery has to be pointed at this registry before the first request, since the files set
  // below live in it and are checked in it afterwards.
  rig.delivery.attachments = &registry;
  // The chat must be in the store before it is used: the end of the test loads this record again
  // and dereferences the result to read its last_sent.
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  live::VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  rig.open_voices({voice});
  rig.send_mode = "sent";
  rig.turn_reply = "Done.";
  // This file is really written because the delivery copies it into the uploads. The picked file
  // and the screenshot appear in the task under the paths given here.
  const std::filesystem::path note = rig.home / "note.md";
  testing::write_text(note, "remember");
  // Two sources of files are filled: the message box of sid-1, whose file is copied, and the
  // voice's own picked file, which is not tied to a chat here.
  registry.set_chat_voice_attachments("sid-1", {note.string()});
  registry.add_voice_attachment({"/tmp/picked.txt"});
  {
    // The lock lasts for this block alone, so it is free again when the delivery comes to take the
    // lines.
    std::lock_guard lock(voice.cells->voice_notes.lock);
    voice.cells->voice_notes.value = {"User: read my note", "Lumo: Sure."};
  }
  {
    std::lock_guard lock(voice.cells->pending_screenshots.lock);
    voice.cells->pending_screenshots.value = {"/s/one.png"};
  }
  rig.tools.dispatch_voice_tool_call(voice, "send_claude", "c1", Json{{"instruction", "read the note"}});
  // The same count of one is expected after the second call, so the answer to the first is not
  // counted again there.
  ASSERT_EQ(rig.tool_answers(1).size(), 1u);
  // The turn goes on after the tool call has been answered, so the test waits for its window
  // events. The count is cumulative: two after the first request, four after the second.
  ASSERT_TRUE(testing::eventually([&] { return rig.windows.of("lumo://voice-state").size() == 2; }));
  // The second request has to belong to a new user turn, which the test begins by hand because no
  // speech drives it here.
  voice.cells->new_user_turn();
  rig.tools.dispatch_voice_tool_call(voice, "send_claude", "c2", Json{{"instruction", "and again"}});
  ASSERT_EQ(rig.tool_answers(1).size(), 1u);
  ASSERT_TRUE(testing::eventually([&] { return rig.windows.of("lumo://voice-state").size() == 4; }));

  // The guard is declared after the rig, so it is released before the rig is torn down. No further
  // request is sent while it is held.
  std::lock_guard guard(rig.sent_mutex);
  // Stops the test before the two tasks are read by index.
  ASSERT_EQ(rig.sent_tasks.size(), 2u);
  const std::string& first = rig.sent_tasks[0];
  // The lines keep their spoken order under the heading, and an empty line closes the block.
  EXPECT_NE(first.find("[Voice conversation — the user's words are the task]\nUser: read my note\nLumo: Sure.\n\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\n[Screenshots — Read each path to see them]\n/s/one.png\n"), std::string::npos);
  // The picked file, then the message box's file copied into the chat's uploads.
  const std::string files = "\n[Attached files/folders — Read each path]\n/tmp/picked.txt\n";
  // This must stop the test on a miss: the position found is used to cut the text next, and npos
  // plus a length would wrap round to a small, meaningless offset.
  ASSERT_NE(first.find(files), std::string::npos) << first;
  // What is left starts right after the picked file's line, so it begins with the path of the
  // copied file.
  const std::string copied = first.substr(first.find(files) + files.size());
  EXPECT_NE(copied.find((std::filesystem::path(rig.project) / ".lumo-uploads").string()), std::string::npos) << copied;
  // Only the end of the copied name is fixed, as the part before it is left open. The match also
  // shows that no text follows the file list in the task.
  EXPECT_TRUE(copied.ends_with("-0-note.md\n")) << copied;
  // The second request carries nothing of the first.
  EXPECT_EQ(rig.sent_tasks[1],
            "A voice request from the user, relayed by Lumo (the voice interface). The USER's own words are the source "
            "of truth for what to do; Lumo's paraphrase below is only a hint and may be imperfect — defer to the user. "
            "You decide what's feasible and how to do it.\n\n[Lumo's paraphrase — reference/hint only]\nand again\n");
  // The message box's files have left the registry, so a later request can't send them again.
  EXPECT_TRUE(registry.voice_attachments_of("sid-1").empty());
  // One event for two requests: the second had no picked file to report.
  EXPECT_EQ(rig.windows.of("lumo://attach-consumed"), std::vector<std::string>{"null"});
  const std::vector<std::string> consumed = rig.windows.of("lumo://chat-attach-consumed");
  ASSERT_EQ(consumed.size(), 1u);
  // The window is told the original path, as it was set on the message box, and not the path of
  // the copy in the uploads.
  EXPECT_EQ(Json::parse(consumed[0]),
            (Json{{"folder", rig.project}, {"sid", "sid-1"}, {"paths", Json::array({note.string()})}}));
  const std::vector<std::string> lines = rig.log.lines();
  // The log counts the message box's file alone. The picked file went along with the same request
  // but is not part of this 1.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[gemini] a spoken request to sid-1 carries 1 file(s) from its message box"),
            lines.end());
  EXPECT_TRUE(store::load_session(rig.data, rig.project, "sid-1")->last_sent.has_value());
  // Each delivery is counted with what went with it.
  std::vector<Json> sends;
  // The queue can hold other events too, so they are filtered by name. The properties are JSON
  // text and have to be parsed.
  for (const backend::AnalyticsEvent& event : rig.analytics.queued())
    if (event.name == "voice_send") sends.push_back(Json::parse(event.props));
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0]["tool"], "send_claude");
  EXPECT_EQ(sends[0]["refined"], false);
  // The figure follows what was really taken: 1 for the first request, then 0 because the
  // screenshot had already gone.
  EXPECT_EQ(sends[0]["shots"], 1);
  EXPECT_EQ(sends[0]["mode"], "session");
  EXPECT_EQ(sends[0]["delivery"], "sent");
  EXPECT_EQ(sends[1]["shots"], 0);
}

// Follows one request in the one-voice mode along two paths: the JSON answer handed to the voice,
// and the task text handed to the agent.
TEST(VoiceDeliveryTest, TheOneVoiceConfirmsInTheUsersLanguageAndTheAgentGetsItsOwnTaskText) {
  live::LiveRig rig;
  // This setting turns on the one-voice mode, so it is written before the request is made.
  rig.write_config(Json{{"voice_mega", true}});
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  live::VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  rig.open_voices({voice});
  rig.send_mode = "sent";
  {
    std::lock_guard lock(voice.cells->voice_notes.lock);
    // These lines are the only Hindi in the setup. The instruction is in English, so the language
    // named in the confirmation has to come from here and not from the instruction.
    voice.cells->voice_notes.value = {"User: पहले की बात", "Lumo: ठीक है", "User: टेस्ट ठीक करो"};
  }
  rig.tools.dispatch_voice_tool_call(voice, "send_claude", "c1", Json{{"instruction", "fix the tests"}});
  const std::map<std::string, std::string> answers = rig.tool_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  // An answer is the tool's name, a colon and a space, then the JSON. The 13 characters of
  // "send_claude: " are cut off before parsing.
  const Json answer = Json::parse(answers.at("c1").substr(std::string("send_claude: ").size()));
  EXPECT_EQ(answer["result"], "sent");
  // The chat was saved without a title, and the answer calls it "root", which a later test shows
  // to be the workspace's name.
  EXPECT_EQ(answer["chat"], "root");
  EXPECT_EQ(answer["speak"], "Tell the user in Hindi, in ONE short sentence, that it went to root — keep the chat's "
                             "name as it is; add nothing.");
  // The tool is answered before the task is sure to have reached the agent. The lock is taken
  // inside the check, so it is released between tries and the sending side can add the task.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard guard(rig.sent_mutex);
    return !rig.sent_tasks.empty();
  }));
  std::lock_guard guard(rig.sent_mutex);
  // Only the user's last words go with it: the other lines may be about other chats.
  EXPECT_EQ(rig.sent_tasks[0],
            "A request from the user, sent by Lumo's voice.\n\nfix the tests\n\n(The user's own words, for reference: "
            "टेस्ट ठीक करो)\n");
}

TEST(VoiceDeliveryTest, ARequestForAChatBeingDeletedIsRefused) {
  live::LiveRig rig;
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  live::VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  rig.open_voices({voice});
  rig.send_mode = "sent";
  // The send mode above would let the request through, so the refusal comes from this mark alone.
  rig.deleting_chat = "sid-1";
  rig.tools.dispatch_voice_tool_call(voice, "send_claude", "c1", Json{{"instruction", "fix the tests"}});
  const std::map<std::string, std::string> answers = rig.tool_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  // The answer is searched rather than compared whole, as it also carries the tool's name.
  EXPECT_NE(answers.at("c1").find("Not sent: that chat is being deleted."), std::string::npos)
      << answers.at("c1");
  std::lock_guard guard(rig.sent_mutex);
  EXPECT_TRUE(rig.sent_tasks.empty());
}

// The refused request takes nothing with it: the conversation and screenshots since the last
// request wait for the next one.
TEST(VoiceDeliveryTest, ARefusedRequestForAChatBeingDeletedLeavesWhatWaitsForTheNext) {
  live::LiveRig rig;
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  live::VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  {
    std::lock_guard lock(voice.cells->voice_notes.lock);
    voice.cells->voice_notes.value = {"User: read my note", "Lumo: Sure."};
  }
  {
    std::lock_guard lock(voice.cells->pending_screenshots.lock);
    voice.cells->pending_screenshots.value = {"/s/one.png"};
  }
  rig.open_voices({voice});
  rig.deleting_chat = "sid-1";
  rig.tools.dispatch_voice_tool_call(voice, "send_claude", "c1", Json{{"instruction", "fix the tests"}});
  // The cells are looked at once the refusal has been answered. Looking earlier would find them
  // full whatever the request did.
  ASSERT_EQ(rig.tool_answers(1).size(), 1u);
  {
    std::lock_guard lock(voice.cells->voice_notes.lock);
    // The lines must be there whole and in order, not taken out and partly put back.
    EXPECT_EQ(voice.cells->voice_notes.value,
              (std::vector<std::string>{"User: read my note", "Lumo: Sure."}));
  }
  std::lock_guard lock(voice.cells->pending_screenshots.lock);
  EXPECT_EQ(voice.cells->pending_screenshots.value, std::vector<std::string>{"/s/one.png"});
}

// Runs one request per row to the end of its turn and checks the sentence left for the voice, or
// that none was left.
TEST(VoiceDeliveryTest, AFailedTurnIsToldAndAStoppedOneIsNot) {
  using Made = harness::TurnFailureKind;
  struct Case {
    std::optional<std::string> failure;
    // The kind, not the wording, picks the sentence. The npm row says "not installed" but is of
    // kind Other, so its words are passed on as they stand.
    Made made;
    // A reply of nothing but spaces counts as empty: the row with two spaces is told as finished,
    // with no text to relay.
    std::string reply;
    // No value means that nothing at all may be waiting for the voice.
    std::optional<std::string> told;
    bool stopped = false;
  };
  const Case cases[] = {
      {std::string("Codex is not installed (no ACP launcher found)"), Made::NotInstalled, "",
       "Tell the user, briefly: Codex isn't installed on this computer and no other agent is either — they can install one "
       "in Settings → Agents."},
      // The agent is installed, yet its program was not found: the failure's kind tells.
      {std::string("no program of Claude Code was found"), Made::NotInstalled, "",
       "Tell the user, briefly: Claude Code isn't installed on this computer and no other agent is either — they can "
       "install one in Settings → Agents."},
      // An agent the installed-agents scan missed started and failed for another cause: the
      // voice tells that cause, not that the agent isn't installed.
      {std::string("Codex isn't logged in"), Made::Other, "",
       "Tell the user, briefly, that the agent could not run this: Codex isn't logged in"},
      // An installed agent's own words about something else that is not installed.
      {std::string("npm: the package typescript is not installed"), Made::Other, "",
       "Tell the user, briefly, that the agent could not run this: npm: the package typescript is not installed"},
      {std::string("the network is down"), Made::Other, "",
       "Tell the user, briefly, that the agent could not run this: the network is down"},
      {std::nullopt, Made::Other, "Stopped.", std::nullopt, true},
      {std::nullopt, Made::Other, "Stopped. Before that: I read two files.", std::nullopt, true},
      // The agent's own reply in those words was no stop.
      {std::nullopt, Made::Other, "Stopped.",
       "The agent finished the request \"run it\". Relay this to the user, briefly: Stopped."},
      {std::nullopt, Made::Other, "  ", "The agent finished the request \"run it\". Tell the user briefly."},
  };
  for (const Case& c : cases) {
    // A new rig per row starts the relays and the window events from zero, which the exact counts
    // below depend on.
    live::LiveRig rig;
    // The expected sentence names the agent, so the chat must belong to the one in the failure
    // text: the rows starting with "Codex" use codex and the others, such as the npm row, use
    // claude.
    const std::string agent = c.failure && c.failure->starts_with("Codex") ? "codex" : "claude";
    store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = agent});
    live::VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
    rig.open_voices({voice});
    rig.send_mode = "sent";
    // The outcome of the turn is set up before the request, because the turn begins as soon as the
    // tool call is handled.
    rig.send_failure = c.failure;
    rig.send_failure_kind = c.made;
    rig.turn_reply = c.reply;
    rig.turn_stopped = c.stopped;
    rig.tools.dispatch_voice_tool_call(voice, "send_claude", "c1", Json{{"instruction", "run it"}});
    // This wait matters most for the stopped rows: an empty relay list would also be found if the
    // test looked before the turn had ended.
    ASSERT_TRUE(testing::eventually([&] { return rig.windows.of("lumo://voice-state").size() == 2; }));
    std::lock_guard lock(rig.session.pending_relays.lock);
    if (!c.told) {
      EXPECT_TRUE(rig.session.pending_relays.value.empty()) << c.reply;
      continue;
    }
    ASSERT_EQ(rig.session.pending_relays.value.size(), 1u);
    EXPECT_EQ(rig.session.pending_relays.value[0].text, *c.told);
  }
}

// The one voice hears an agent's answer with the names of its project, workspace and chat, an
// empty answer too.
TEST(VoiceDeliveryTest, TheOneVoiceHearsWhichChatAnAnswerComesFrom) {
  struct Case {
    std::string reply;
    std::string told;
  };
  // Both rows share the prefix with the three names. Spaces around a reply are trimmed, and a
  // reply with text is announced without repeating the request, unlike in the single-chat sentence
  // above.
  const Case cases[] = {
      {"  I changed two files.  ",
       "From project \"proj\", workspace \"root\", chat \"Fix login\": The agent finished. Relay this to the user, "
       "briefly: I changed two files."},
      {"  ",
       "From project \"proj\", workspace \"root\", chat \"Fix login\": The agent finished the request \"run it\". "
       "Tell the user briefly."},
  };
  for (const Case& c : cases) {
    live::LiveRig rig;
    rig.write_config(Json{{"voice_mega", true}});
    // The title given here is what the expected sentence quotes as the chat's name.
    store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude", .title = "Fix login"});
    live::VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
    rig.open_voices({voice});
    rig.send_mode = "sent";
    rig.turn_reply = c.reply;
    // The target names the chat outright, whereas the earlier one-voice request left it out.
    rig.tools.dispatch_voice_tool_call(voice, "send_claude", "c1", Json{{"instruction", "run it"}, {"target", "sid-1"}});
    ASSERT_TRUE(testing::eventually([&] { return rig.windows.of("lumo://voice-state").size() == 2; }));
    std::lock_guard lock(rig.session.pending_relays.lock);
    // One answer must leave exactly one relay, and the check also guards the index below.
    ASSERT_EQ(rig.session.pending_relays.value.size(), 1u) << c.reply;
    EXPECT_EQ(rig.session.pending_relays.value[0].text, c.told);
  }
}

}  // namespace
}  // namespace lumo::voice::delivery
