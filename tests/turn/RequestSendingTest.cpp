// Requests sent while the agent works, with the real Claude Code: steered into the running turn,
// or queued and then sent together as the next turn; and the texts of merged and unsent requests.
#include "ProcStat.h"
#include "TurnFixture.h"
#include "records/SlashCommands.h"
#include "turn/RestoredReview.h"
#include "turn/ReviewFlow.h"
#include "turn/SlashCommandCache.h"

#include <thread>

namespace lumo::turn::test {
namespace {

class RequestSendingTest : public TurnFixture {};

// The finding of the agent's command in a typed text: name or alias, exact case, first word only.
TEST(FindSlashCommandTest, NameOrAliasAfterTheSlash) {
  const std::vector<records::Cmd> commands = {{"compact", "", "", true, {"squash"}}, {"clear", "", "", true, {}}};
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/compact", "compact"},
      {"  /compact now please", "compact"},
      {"/squash", "compact"},
      {"/ clear", "clear"},
      {"/clear\tall", "clear"},
      {"/clear\u00a0all", "clear"},
      {"/Compact", std::nullopt},
      {"/", std::nullopt},
      {"/   ", std::nullopt},
      {"/usr/bin/env", std::nullopt},
      {"compact", std::nullopt},
      {"/compacting", std::nullopt},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(records::find_slash_command(commands, text), name) << text;
}

// While the agent works, a text that runs one of its commands waits for a turn of its own; a text
// that only starts with "/" (a path) is steered like any other.
TEST_F(RequestSendingTest, OnlyTheAgentsOwnCommandsAreKeptOutOfTheRunningTurn) {
  serve(R"({"side":"Title","steps":[
    {"delay_ms":3000,"text":"Working on the first."},
    {"text":"Done."}]})");
  SlashCommandCache commands{data};
  commands.save(commands.project_file(project.string(), records::HarnessId::Claude),
                {{"compact", "", "", true, {"squash"}}});
  sender.emplace(*runner, *queue, *turns, nullptr, windows, turn_analytics, log, &commands);
  const records::Session made = make_chat();
  active.activate_chat(project.string(), made.id);
  std::optional<Result<SendResult>> first;
  std::thread typing([&] { first = sender->send_typed_request({project.string(), "First request.", {}, false, {}}); });
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));

  auto command = sender->send_typed_request({project.string(), "/squash the history", {}, false, {}});
  ASSERT_TRUE(command) << command.error().message();
  EXPECT_EQ(command->mode, "queued");
  ASSERT_TRUE(command->id);
  // Taken back, so the agent never gets a command the fake model knows nothing of.
  EXPECT_TRUE(sender->chat_unqueue(project.string(), made.id, *command->id));
  auto path = sender->send_typed_request({project.string(), "/srv/app is the folder", {}, false, {}});
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->mode, "steered");

  typing.join();
  ASSERT_TRUE(*first) << (*first).error().message();
  EXPECT_EQ((*first)->mode, "sent");
  sender->join();
  std::vector<std::string> users;
  for (const Json& entry : transcript(made.id))
    if (entry["kind"] == "user") users.push_back(entry["text"]);
  EXPECT_EQ(users, (std::vector<std::string>{"First request.", "/srv/app is the folder"}));
}

// Each road of a typed request raises the chat's `last_sent` as it is taken: a turn's request with
// its transcript entry, a steered or queued one by itself.
TEST_F(RequestSendingTest, ASecondRequestIsSteeredAQueuedOneRunsNext) {
  serve(R"({"side":"Title","steps":[
    {"delay_ms":3000,"text":"Working on the first."},
    {"text":"Second turn done."}]})");
  const records::Session made = make_chat();
  active.activate_chat(project.string(), made.id);
  const auto last_sent = [&] { return chat(made.id)->last_sent.value_or(0); };
  const std::uint64_t typed_at = base::Clock::system().now_unix_ms();
  std::optional<Result<SendResult>> first;
  std::thread typing([&] { first = sender->send_typed_request({project.string(), "First request.", {}, false, {}}); });
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));
  EXPECT_GE(last_sent(), typed_at);
  std::optional<std::uint64_t> entry_at;
  for (const Json& entry : transcript(made.id))
    if (entry["kind"] == "user") entry_at = entry["ts"].get<std::uint64_t>();
  EXPECT_EQ(last_sent(), entry_at);

  const std::uint64_t steered_at = base::Clock::system().now_unix_ms() + 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto steered = sender->send_typed_request({project.string(), "Also mention steering.", {}, false, {}});
  ASSERT_TRUE(steered) << steered.error().message();
  EXPECT_EQ(steered->mode, "steered");
  EXPECT_GE(last_sent(), steered_at);
  const std::uint64_t queued_at = base::Clock::system().now_unix_ms() + 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto queued = sender->send_typed_request({project.string(), "  Then the queued one.  ", {}, true, {}});
  ASSERT_TRUE(queued) << queued.error().message();
  EXPECT_EQ(queued->mode, "queued");
  EXPECT_TRUE(queued->id);
  EXPECT_EQ(queue->chat_queue_get(made.id).size(), 1u);
  EXPECT_GE(last_sent(), queued_at);

  typing.join();
  ASSERT_TRUE(*first) << (*first).error().message();
  EXPECT_EQ((*first)->mode, "sent");
  // The queued request ran as the chat's next turn.
  ASSERT_TRUE(wait_until([&] { return windows.payloads(kTurnFinishedEvent).size() == 2; }));
  sender->join();
  EXPECT_TRUE(queue->chat_queue_get(made.id).empty());
  std::vector<std::string> users;
  for (const Json& entry : transcript(made.id))
    if (entry["kind"] == "user") users.push_back(entry["text"]);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0], "First request.");
  EXPECT_EQ(users[1], "Also mention steering.");
  EXPECT_EQ(users[2], "Then the queued one.");
  EXPECT_FALSE(windows.payloads(kQueueChangedEvent).empty());
  EXPECT_EQ(turns->running_turn(made.id), nullptr);
}

// The threads that send queued requests are let go once done: a long run of them keeps no
// thread's stack (8 MB of address space each) past its end.
TEST_F(RequestSendingTest, TheThreadsOfQueuedTurnsDoNotPileUp) {
  serve(R"({"side":"Title","steps":[]})");
  const records::Session made = make_chat();
  using lumo::testing::address_space_bytes;
  const std::size_t stack = lumo::testing::default_thread_stack_bytes();
  ASSERT_GT(stack, 0u);

  constexpr std::size_t kTurns = 8;
  std::size_t before = 0;
  for (std::size_t i = 0; i < kTurns; ++i) {
    // A request queued behind a turn runs as the next turn once that one ends.
    platform::TurnClaim running = claims->claim_chat_turn(made.id, platform::kClaimTimeout);
    ASSERT_TRUE(std::holds_alternative<platform::Queued>(queue->enqueue_chat_request(
        made.id, queue->new_queued_request("Queued " + std::to_string(i) + ".", {}))));
    sender->continue_or_return_queue(project.string(), made.id,
                                     claims->end_running_turn(std::move(running), platform::TakeQueue::Yes));
    ASSERT_TRUE(wait_until([&] { return windows.payloads(kTurnFinishedEvent).size() == i + 1; })) << i;
    // The turn's thread is over before the next one starts, which is when a finished thread is
    // let go: on a slow machine it could still be ending then, and be let go only a turn later.
    ASSERT_TRUE(wait_until([] { return lumo::testing::threads_named("lumo-next-turn") == 0; })) << i;
    if (i == 1) before = address_space_bytes();
  }
  // The turns' other threads (an agent's output readers, a title's) end as their turns' parts
  // do, a moment after the turn: the space comes back once they have.
  const auto grown = [&] {
    const std::size_t after = address_space_bytes();
    return after - std::min(before, after);
  };
  EXPECT_TRUE(wait_until([&] { return grown() < (kTurns - 2) / 2 * stack; }))
      << "grew by " << grown() << " bytes over " << kTurns - 2 << " turns";
  sender->join();
  std::size_t users = 0;
  for (const Json& entry : transcript(made.id))
    users += entry["kind"] == "user" ? 1 : 0;
  EXPECT_EQ(users, kTurns);
}

TEST_F(RequestSendingTest, ARequestForANamedChatGoesThereNotToTheActiveOne) {
  serve(R"({"side":"Title","steps":[{"text":"Done here."}]})");
  const records::Session active_chat = make_chat();
  const records::Session named = make_chat();
  active.activate_chat(project.string(), active_chat.id);
  TypedRequest gone{project.string(), "Hello?", {}, false, {}, std::string("no-such-chat")};
  auto refused = sender->send_typed_request(gone);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no such chat");

  TypedRequest request{project.string(), "Only for this chat.", {}, false, {}, named.id};
  auto sent = sender->send_typed_request(request);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->mode, "sent");
  auto users_of = [&](const std::string& sid) {
    std::vector<std::string> users;
    for (const Json& entry : transcript(sid))
      if (entry["kind"] == "user") users.push_back(entry["text"]);
    return users;
  };
  EXPECT_EQ(users_of(named.id), std::vector<std::string>{"Only for this chat."});
  EXPECT_TRUE(users_of(active_chat.id).empty());
}

// A chat being deleted takes no new turn: the deletion stops its turn and waits for it, and a
// request that got the stopping turn's reservation, one queued behind it, or one sent once the
// deletion began must not run in the chat before it goes.
TEST_F(RequestSendingTest, AChatBeingDeletedTakesNoNewTurn) {
  serve(R"({"side":"Title","steps":[{"text":"This ran in a deleted chat."}]})");
  const records::Session made = make_chat();
  active.activate_chat(project.string(), made.id);
  // The chat's turn, held here, is the one the deletion stops.
  platform::TurnClaim running = claims->claim_chat_turn(made.id, platform::kClaimTimeout);
  ASSERT_TRUE(turns->stop_running_turn(made.id, platform::StopBy::App, platform::StopSpeed::Quick).found);

  std::optional<Result<SendResult>> reserved;
  std::thread first([&] {
    reserved = sender->send_typed_request({project.string(), "First.", {}, false, {}, made.id});
  });
  ASSERT_TRUE(wait_until([&] { return queue->chat_reservations(made.id) == 1; }, std::chrono::seconds(30)));
  auto queued = sender->send_typed_request({project.string(), "Second.", {}, false, {}, made.id});
  ASSERT_TRUE(queued) << queued.error().message();
  EXPECT_EQ(queued->mode, "queued");

  // The deletion begins: what waited goes with the chat, and a request sent now is refused.
  const std::vector<platform::QueuedRequest> waiting = queue->close_chat(made.id);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].text, "Second.");
  std::optional<Result<SendResult>> late;
  std::thread third([&] {
    late = sender->send_typed_request({project.string(), "Third.", {}, false, {}, made.id});
  });

  // The stopped turn ends; the reservation's holder gets the chat and is refused too.
  (void)claims->end_running_turn(std::move(running), platform::TakeQueue::Yes);
  first.join();
  third.join();
  for (const auto* outcome : {&reserved, &late}) {
    ASSERT_TRUE(*outcome);
    ASSERT_FALSE(**outcome) << (**outcome)->mode;
    EXPECT_EQ((**outcome).error().message(), kChatDeletedText);
  }
  sender->join();
  EXPECT_TRUE(model_requests().empty());
  for (const Json& entry : transcript(made.id))
    EXPECT_NE(entry["kind"], "user") << entry.dump();
  EXPECT_TRUE(queue->chat_queue_get(made.id).empty());
  EXPECT_EQ(turns->running_turn(made.id), nullptr);
}

// While the live voice is on the project, the chat's voice tells the user what the agent replied
// to a typed request; a request the voice passed on is told by the voice itself, and a voice on
// another project hears nothing. Every typed request is noted for the voice's send check.
TEST_F(RequestSendingTest, ATypedRequestsReplyGoesToTheChatsVoiceWhileTheVoiceIsOnTheProject) {
  serve(R"({"side":"Title","steps":[{"text":"All twelve tests pass."},{"text":"Sent by voice."},{"text":"Not here."}]})");
  const records::Session made = make_chat();
  voice.on_project = project.string();
  TypedRequest typed{project.string(), "Run the tests.", {}, false, {}, made.id};
  ASSERT_TRUE(sender->send_typed_request(typed));
  const std::vector<VoiceRelayItem> relays = voice.relays();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0], (VoiceRelayItem{made.id, false, "Relay this to the user, briefly: All twelve tests pass.",
                                       std::make_pair(project.string(), made.id), std::nullopt}));

  TypedRequest spoken = typed;
  spoken.spoken = true;
  ASSERT_TRUE(sender->send_typed_request(spoken));
  voice.on_project = (project / "elsewhere").string();
  ASSERT_TRUE(sender->send_typed_request(typed));
  EXPECT_EQ(voice.relays().size(), 1u);
  // The turn of the request the voice passed on counts as the voice's.
  std::vector<std::string> sources;
  for (const std::string& event : turn_analytics.events())
    if (event.starts_with("agent_turn "))
      sources.push_back(Json::parse(event.substr(11)).value("source", std::string()));
  EXPECT_EQ(sources, (std::vector<std::string>{"typed", "voice", "typed"}));
  // The voice's check of its promised sends hears of the typed requests only.
  EXPECT_EQ(voice.typed_sends(), (std::vector<std::string>{made.id + ": Run the tests.", made.id + ": Run the tests."}));
}

TEST(RequestSendingTexts, MergedAndUnsentRequests) {
  EXPECT_EQ(agent_message("Look", {"/a.png", "/b"}), "Look\n\n[Attached — Read each of these files/folders]\n/a.png\n/b");
  EXPECT_EQ(agent_message("", {"/a.png"}), "[Attached — Read each of these files/folders]\n/a.png");
  platform::QueuedRequest one;
  one.text = " fix the tests ";
  one.paths = {"/x"};
  platform::QueuedRequest two;
  two.text = "then push";
  two.paths = {"/x", "/y"};
  platform::QueuedRequest blank;
  blank.text = "  ";
  auto [text, paths] = merge_queued({one, blank, two});
  EXPECT_EQ(text, "fix the tests\n\nthen push");
  EXPECT_EQ(paths, (std::vector<std::string>{"/x", "/y"}));
  EXPECT_EQ(unsent_queue_note("Stopped.", {}), "Stopped.");
  EXPECT_EQ(unsent_queue_note("Stopped.", {"fix the tests", "then push"}),
            "Stopped.; the queued requests \"fix the tests\", \"then push\" weren't sent and are back in the message box");
  EXPECT_EQ(unsent_queue_note("Stopped.", {"a"}), "Stopped.; the queued request \"a\" wasn't sent and is back in the message box");

  // Spoken requests go after the typed text, each by its task text; the chat shows their words.
  const std::vector<platform::VoiceOrigin> spoken = {{"  Task one.\n", " run the linter ", 1}, {"Task two.", " ", 2}};
  EXPECT_EQ(delivered_message("fix it", {"/x"}, spoken),
            "fix it\n\n[Attached — Read each of these files/folders]\n/x\n\nTask one.\n\nTask two.");
  EXPECT_EQ(delivered_message("", {}, spoken), "Task one.\n\nTask two.");
  EXPECT_EQ(spoken_request_words(spoken), "run the linter");
  EXPECT_EQ(spoken_request_words({{"a", "lint", 1}, {"b", "test", 2}}), "lint; test");
}

// A spoken request taken back out of the queue is over: its in-flight record ends and its voice is
// told; a typed one only changes the queue.
TEST_F(RequestSendingTest, ASpokenRequestTakenOutOfTheQueueIsToldToItsVoice) {
  serve_acp();
  const records::Session made = make_chat();
  platform::TurnClaim running = claims->claim_chat_turn(made.id, platform::kClaimTimeout);
  const auto typed = std::get<platform::Queued>(queue->enqueue_chat_request(made.id, queue->new_queued_request("x", {})));
  const auto spoken = std::get<platform::Queued>(queue->enqueue_voice_request(made.id, "run the linter", "Task.", 42));
  EXPECT_TRUE(sender->chat_unqueue(project.string(), made.id, typed.request.id));
  EXPECT_TRUE(voice.relays().empty());
  EXPECT_TRUE(sender->chat_unqueue(project.string(), made.id, spoken.request.id));
  EXPECT_FALSE(sender->chat_unqueue(project.string(), made.id, spoken.request.id));
  EXPECT_EQ(voice.finished, std::vector<std::uint64_t>{42});
  ASSERT_EQ(voice.relays().size(), 1u);
  EXPECT_EQ(voice.relays()[0].text, "Tell the user in one short sentence that their queued request \"run the linter\" was "
                                    "not sent — you took it back from the queue.");
  (void)claims->end_running_turn(std::move(running), platform::TakeQueue::No);
}

// A reviewed request approved after a restart runs as a voice turn of its chat, and the voice is
// told how it went.
TEST_F(RequestSendingTest, ARequestApprovedAfterARestartRunsAsAVoiceTurnAndItsVoiceHearsTheOutcome) {
  serve(R"({"side":"Title","steps":[{"text":"Fixed the login."}]})");
  const records::Session made = make_chat();
  run_restored_review(*runner, project.string(), made.id, "Fix the login", "Task: fix the login" + std::string(kReopenedNote));
  ASSERT_EQ(voice.relays().size(), 1u);
  EXPECT_EQ(voice.relays()[0].text,
            "The agent finished the request the user approved after Lumo reopened. Relay this to the user, briefly: "
            "Fixed the login.");
  EXPECT_EQ(voice.relays()[0].chat, std::make_pair(project.string(), made.id));
  std::string asked;
  for (const Json& body : model_requests()) asked += body.dump();
  EXPECT_NE(asked.find("Task: fix the login\\n[Sent after Lumo reopened"), std::string::npos) << asked.substr(0, 3000);
  const std::vector<Json> entries = transcript(made.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front()["text"], "Fix the login");
  std::vector<std::string> sources;
  for (const std::string& event : turn_analytics.events())
    if (event.starts_with("agent_turn ")) sources.push_back(Json::parse(event.substr(11)).value("source", std::string()));
  EXPECT_EQ(sources, std::vector<std::string>{"voice"});

  const std::string long_error(250, 'e');
  const struct {
    TurnReply reply;
    std::optional<std::string> said;
  } rows[] = {
      {{.failure = long_error},
       "Tell the user, briefly, that the request they approved could not run: " + std::string(199, 'e') +
           "…"},
      // The agent's own error reply is a failure too, not its answer.
      {{.text = " Prompt is too long\n", .is_error = true},
       "Tell the user, briefly, that the request they approved could not run: Prompt is too long"},
      {{.text = "Stopped.", .stopped = true}, std::nullopt},
      {{.text = "Stopped. Before that: looked around", .stopped = true}, std::nullopt},
      {{.text = "Stopped."},
       "The agent finished the request the user approved after Lumo reopened. Relay this to the user, "
       "briefly: Stopped."},
      {{.text = "  "},
       "The agent finished the request the user approved after Lumo reopened. Tell the user briefly."},
  };
  for (const auto& row : rows) EXPECT_EQ(restored_review_relay(row.reply), row.said) << row.reply.text;
}

}  // namespace
}  // namespace lumo::turn::test
