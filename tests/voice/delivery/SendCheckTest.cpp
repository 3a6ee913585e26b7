// The send check: its request to Lumo's server and the reading of the answer, and its outcomes
// for a chat voice's turns on a connection to the fake server's live relay, whose "sendcheck"
// answers are scripted (a missed send, the same one again, a false status, an empty answer, one
// that is not JSON, a missed send for a new chat); nothing is ever sent twice.
#include "voice/delivery/SendCheck.h"

#include "../../backend/FakeBackend.h"
#include "../live/LiveRig.h"
#include "../live/RelayVoiceRun.h"
#include "records/Session.h"
#include "turn/AskState.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/tools/StartStopTools.h"
#include "voice/tools/ToolDispatch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace lumo::voice::delivery {
namespace {

using Json = nlohmann::ordered_json;

// The first two fields are fixed because the request body does not carry them; tests vary only
// what the server gets to see.
SendCheckEntry entry(std::string kind, std::string text, std::string how = "") {
  return SendCheckEntry{"s1", 1, std::move(kind), std::move(text), std::move(how)};
}

// The bodies are compared as dumped text, so a change in key order fails the test even when the
// values are equal.
TEST(SendCheckRequestTest, TheBodyKeepsTheKeyOrderAndMarksEachSendsState) {
  SendCheckState state;
  state.running = true;
  state.running_on = {"  fix the parser  "};
  state.queued = {"add a test"};
  state.question = "Which branch?";
  // The state comes from matching texts: "fix the parser" equals the running text once its spaces
  // are trimmed, so it is "running", and "add a test" is found in the queue, so it is "queued".
  // The user's words and the voice's actions are not sends and keep an empty state.
  const std::vector<SendCheckEntry> timeline{entry("sent", "fix the parser", "voice"), entry("user", "and a test"),
                                             entry("typed", "add a test"), entry("did", "took a screenshot")};
  const Json body = send_check_request_body(" My chat ", "Codex", timeline, state, " and a test ", "On it.");
  EXPECT_EQ(body.dump(),
            Json::parse(R"({"chat":"My chat","agent":"Codex","user":"and a test","lumo":"On it.","timeline":[)"
                        R"({"kind":"sent","text":"fix the parser","how":"voice","state":"running"},)"
                        R"({"kind":"user","text":"and a test","how":"","state":""},)"
                        R"({"kind":"typed","text":"add a test","how":"","state":"queued"},)"
                        R"({"kind":"did","text":"took a screenshot","how":"","state":""}],)"
                        R"("state":{"running":true,"running_on":["fix the parser"],"setting_up":false,)"
                        R"("queued":["add a test"],"review":null,"ask":"Which branch?"}})")
                .dump());

  // Nothing running: every send is finished; the queue is cut to 20 texts of 4000 characters.
  SendCheckState idle;
  // Each text is over the limit at 4100 letters plus its number. What remains is 3999 letters and
  // the ellipsis, 4000 characters in all, and 20 of the 25 texts.
  for (int i = 0; i < 25; ++i) idle.queued.push_back(std::string(4100, 'q') + std::to_string(i));
  const Json quiet = send_check_request_body("c", "a", {entry("sent", "one"), entry("sent", "two")}, idle,
                                             std::string(5000, 'u'), "");
  EXPECT_EQ(quiet["timeline"][0]["state"], "finished");
  EXPECT_EQ(quiet["timeline"][1]["state"], "finished");
  EXPECT_EQ(quiet["state"]["queued"].size(), 20u);
  EXPECT_EQ(quiet["state"]["queued"][0].get<std::string>(), std::string(3999, 'q') + "…");
  // size() counts bytes and the ellipsis takes more than one in UTF-8, so its own size is added
  // instead of 1.
  EXPECT_EQ(quiet["user"].get<std::string>().size(), 3999u + std::string("…").size());
  // With no open question the key stays and holds null, so the server gets the same shape each
  // time.
  EXPECT_TRUE(quiet["state"]["ask"].is_null());
}

TEST(SendCheckRequestTest, TheAnswersMissedSendAndTheComparisonOfRequests) {
  // The reading is strict about types: missed_send must be the boolean true, not the text "true",
  // and the request must be a string with something left after trimming. A new_chat of the wrong
  // type does not spoil the answer; it just counts as false, as "yes" does here.
  const std::pair<Json, std::optional<MissedSend>> answers[] = {
      {Json::parse(R"({"missed_send":true,"request":" Run it ","new_chat":true})"), MissedSend{"Run it", true}},
      {Json::parse(R"({"missed_send":true,"request":"Run it","new_chat":"yes"})"), MissedSend{"Run it", false}},
      {Json::parse(R"({"missed_send":true,"request":"   "})"), std::nullopt},
      {Json::parse(R"({"missed_send":"true","request":"Run it"})"), std::nullopt},
      {Json::parse(R"({"missed_send":true,"request":7})"), std::nullopt},
      {Json::parse(R"({"missed_send":false,"request":"Run it"})"), std::nullopt},
      {Json::parse(R"(["missed_send"])"), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& [answer, missed] : answers) EXPECT_EQ(parse_missed_send(answer), missed) << answer.dump();

  // Runs of spaces and line breaks count as one space, the ends are trimmed and letter case is
  // ignored, also outside ASCII as É and é show. Two blank texts are equal.
  const std::tuple<std::string, std::string, bool> pairs[] = {
      {"Run the  tests\n now", " run THE tests now ", true},
      {"ÉTAPE suivante", "étape suivante", true},
      {"run the tests", "run the test", false},
      {"", "  ", true},
  };
  for (const auto& [a, b, same] : pairs) EXPECT_EQ(same_request_text(a, b), same) << a << " | " << b;
  // A match in either list is enough, but it must be the whole text. "Fix it" matches neither the
  // longer "fix it later" nor the shorter "fix", so a similar request is not taken for one that
  // already went.
  EXPECT_TRUE(already_delivered("Fix  it", {"other", "fix it"}, {}));
  EXPECT_TRUE(already_delivered("Fix it", {}, {"FIX IT"}));
  EXPECT_FALSE(already_delivered("Fix it", {"fix it later"}, {"fix"}));
}

// The check's decisions with its neighbours in hand: what reaches the server, what is delivered
// and what the voice is told, on a fake clock.
class SendCheckDecisionTest : public ::testing::Test, public SendCheckServer, public SendCheckVoice {
 protected:
  // The body is stored before the answer is chosen, so `bodies` also counts a call that the server
  // leaves unanswered.
  std::optional<records::JsonValue> send_check_call(records::JsonValue body) override {
    bodies.push_back(body.get());
    if (!answer) return std::nullopt;
    return records::JsonValue(*answer);
  }
  void track_event(std::string_view name, const records::JsonValue& props) override {
    events.push_back(std::string(name) + props.dump());
  }
  void post_project_context(const live::VoiceContext&, std::string text) override { notes.push_back(text); }
  // The chat is written in front of the text so that a row can check where the request went. It
  // needs a voice that has a sid.
  void deliver(const live::VoiceContext& voice, std::string request) override {
    delivered.push_back(*voice.sid + ": " + request);
  }
  void start_new_chat(const live::VoiceContext&, std::string request) override { new_chats.push_back(request); }

  // Built anew for each call, because the record behind the pointer is replaced between rows.
  SendCheckParts parts() {
    return SendCheckParts{
        .data = rig.data,
        .clock = rig.clock,
        .log = rig.log,
        .record = *record,
        .inflight = rig.session.inflight_requests,
        .turns = rig.turns,
        .queue = rig.request_queue,
        .setups = rig.setups,
        .cards = cards,
        .review = rig.review,
        .server = *this,
        .voice = *this};
  }
  // The check's log lines from the `from`th line of the log on.
  std::vector<std::string> check_lines(std::size_t from) const {
    // Starting from an index keeps the lines of earlier rows out, since the rig's log grows over
    // the whole table.
    std::vector<std::string> out;
    const std::vector<std::string> lines = rig.log.lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].starts_with("[gemini] send check")) out.push_back(lines[i]);
    return out;
  }

  live::LiveRig rig;
  // Held by pointer so that a row can be followed by an empty record without building the whole
  // rig again.
  std::unique_ptr<SendCheckRecord> record = std::make_unique<SendCheckRecord>();
  // The id of a request that a row registered as in flight, kept so that the loop can finish it
  // afterwards.
  std::optional<std::uint64_t> in_flight;
  turn::AskState cards;
  std::optional<Json> answer;
  std::vector<Json> bodies;
  std::vector<std::string> events, notes, delivered, new_chats;
};

TEST_F(SendCheckDecisionTest, EachStateOfTheTalkAndTheChatHasItsOutcome) {
  // The double space and the capitals are deliberate: they must survive into the delivered text,
  // yet be ignored when the request is compared with earlier deliveries.
  const Json missed = Json::parse(R"({"kind":"promised","missed_send":true,"request":"Run the  Tests","model":"m"})");
  struct Row {
    std::string name;
    std::function<void(live::VoiceContext&)> arrange;
    std::optional<Json> answer;
    bool asked;  // the server was asked
    std::vector<std::string> delivered;
    std::size_t notes;
    std::string line;  // the check's log line, or "" for none
  };
  // Adds the one line of the user's that most rows need. Without such a line the server is not
  // asked at all, as the row with only the voice's words shows.
  auto user_spoke = [this](live::VoiceContext& voice) {
    record->send_check_note(*voice.sid, "user", "run the tests", rig.clock.now_unix_ms());
  };
  const std::vector<Row> rows{
      {"a send came during the wait",
       [&](live::VoiceContext& voice) {
         user_spoke(voice);
         // Raises the send count above the 0 that the loop passes to send_check_now, as if a tool
         // call had come while the check was waiting.
         voice.cells->send_calls.fetch_add(1);
       },
       missed, false, {}, 0, "[gemini] send check (chat-1): skipped — a send / Review came"},
      {"a request opened in the Review window",
       [&](live::VoiceContext& voice) {
         user_spoke(voice);
         // The send count stays as it was here; the request waiting in the Review window is enough
         // for the same skip and the same log line.
         rig.review.set(records::JsonValue(Json{{"instruction", "run the tests"}}));
       },
       missed, false, {}, 0, "[gemini] send check (chat-1): skipped — a send / Review came"},
      {"only the voice's words and actions",
       [&](live::VoiceContext& voice) {
         // Both kinds come from the voice's side. With no words of the user's there is no request
         // that could have been missed, so the check ends without a call or a log line.
         record->send_check_note(*voice.sid, "lumo", "On it.", rig.clock.now_unix_ms());
         record->send_check_note(*voice.sid, "did", "took a screenshot", rig.clock.now_unix_ms());
       },
       missed, false, {}, 0, ""},
      {"a missed request of spaces only", user_spoke,
       Json::parse(R"({"kind":"promised","missed_send":true,"request":"   "})"), true, {}, 0,
       "[gemini] send check (chat-1): promised — nothing to send in 0 ms over 1 lines ()"},
      {"delivered ten minutes ago in other case and spacing",
       [&](live::VoiceContext& voice) {
         // This notes a delivery but adds no line to the talk, which is why the log still says
         // "over 1 lines". Ten minutes later it still blocks the same request, while after seven
         // hours, in a row further down, it no longer does.
         record->record_voice_delivery(*voice.sid, rig.clock.now_unix_ms(), "run the tests");
         rig.clock.advance(std::chrono::minutes(10));
         user_spoke(voice);
       },
       missed, true, {}, 0, "[gemini] send check (chat-1): promised — nothing to send in 0 ms over 1 lines (m)"},
      {"still in flight",
       [&](live::VoiceContext& voice) {
         // The request is on its way but not yet recorded as delivered, so the check has to look
         // at the requests in flight as well. They are registered under the voice's key.
         in_flight = rig.session.inflight_requests.register_inflight_voice_request(voice.key, "RUN THE TESTS");
         user_spoke(voice);
       },
       missed, true, {}, 0, "[gemini] send check (chat-1): promised — nothing to send in 0 ms over 1 lines (m)"},
      {"delivered seven hours ago",
       [&](live::VoiceContext& voice) {
         // An old delivery must not block the user from asking for the same thing again, so this
         // row expects a send and a note about it.
         record->record_voice_delivery(*voice.sid, rig.clock.now_unix_ms(), "run the tests");
         rig.clock.advance(std::chrono::hours(7));
         user_spoke(voice);
       },
       missed, true, {"chat-1: Run the  Tests"}, 1,
       "[gemini] send check (chat-1): promised — Lumo sends it in 0 ms over 1 lines (m)"},
      {"the backup note switched off",
       [&](live::VoiceContext& voice) {
         // The setting silences only the message to the voice. The missed request itself is still
         // delivered.
         rig.write_config({{"voice_send_check_note", false}});
         user_spoke(voice);
       },
       missed, true, {"chat-1: Run the  Tests"}, 0,
       "[gemini] send check (chat-1): promised — Lumo sends it in 0 ms over 1 lines (m)"},
      {"a false status while nothing runs", user_spoke, Json::parse(R"({"false_status":true})"), true, {}, 1,
       "[gemini] send check (chat-1): other — nothing to send in 0 ms over 1 lines (), the voice said it's working "
       "while nothing runs"},
      {"a false status while the workspace is set up",
       [&](live::VoiceContext& voice) {
         // A workspace being set up counts as work, so the voice is not corrected. The log still
         // carries the remark, because it repeats the server's verdict, and only the note depends
         // on the setup.
         rig.setups.begin(*voice.sid, "Setting up");
         user_spoke(voice);
       },
       Json::parse(R"({"false_status":true})"), true, {}, 0,
       "[gemini] send check (chat-1): other — nothing to send in 0 ms over 1 lines (), the voice said it's working "
       "while nothing runs"},
      {"the server gave no answer", user_spoke, std::nullopt, true, {}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bodies.clear();
    notes.clear();
    delivered.clear();
    // Taken before the row is arranged, so that lines logged while arranging would be seen as
    // well.
    const std::size_t log_from = rig.log.lines().size();
    // A fresh context for each row, so that a send count raised by an earlier row does not carry
    // over.
    live::VoiceContext voice = rig.context("chat-1", "chat-1");
    row.arrange(voice);
    answer = row.answer;
    // The wait shows only as a step of the fake clock, so the test itself does not pause. The log
    // lines still say 0 ms: they leave this wait out, and the clock stands still while the
    // scripted server answers.
    const std::uint64_t mono_before = static_cast<std::uint64_t>(rig.clock.mono_now().time_since_epoch().count());
    send_check_now(parts(), voice, 0, "run the tests", "On it.");
    EXPECT_GE(static_cast<std::uint64_t>(rig.clock.mono_now().time_since_epoch().count()) - mono_before,
              1'500'000'000u)
        << "the check waits 1.5 s first";
    EXPECT_EQ(bodies.size(), row.asked ? 1u : 0u);
    EXPECT_EQ(delivered, row.delivered);
    EXPECT_EQ(notes.size(), row.notes);
    EXPECT_EQ(check_lines(log_from), row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line});
    // The next row starts from a quiet chat.
    record = std::make_unique<SendCheckRecord>();
    (void)rig.review.take();  // whatever waited there is done with
    // Restores the defaults; otherwise the row that switches the note off would silence the rows
    // after it.
    rig.write_config(Json::object());
    (void)rig.setups.take("chat-1");  // an entry the row made, if any
    // The entry has to be finished, or the next row's equal request would still count as in flight
    // and not be sent. The exchange empties in_flight in the same step, so a later row does not
    // finish the id again.
    if (in_flight) rig.session.inflight_requests.finish_inflight_voice_request(*std::exchange(in_flight, std::nullopt));
  }
}

// Two checks of one promise that ask the server at the same time (two turns ended close
// together): one of them sends it.
TEST_F(SendCheckDecisionTest, TwoChecksOfOnePromiseSendItOnce) {
  // The decision has to be made after the answers arrive. Both checks find no earlier delivery
  // when they ask, so looking only before the call would let both of them send.
  answer = Json::parse(R"({"kind":"promised","missed_send":true,"request":"Run the tests"})");
  live::VoiceContext voice = rig.context("chat-1", "chat-1");
  record->send_check_note("chat-1", "user", "run the tests", rig.clock.now_unix_ms());
  // Both checks wait at the server until both are asking.
  struct Overlapping final : SendCheckServer, SendCheckVoice {
    // A meeting point: the first check sleeps until the second has raised the count to 2, then
    // both get the same answer. The wait has no time limit, so both checks have to reach the
    // server for the test to end.
    std::optional<records::JsonValue> send_check_call(records::JsonValue) override {
      std::unique_lock held(lock);
      ++asking;
      both.notify_all();
      both.wait(held, [&] { return asking == 2; });
      return records::JsonValue(answer);
    }
    void track_event(std::string_view, const records::JsonValue&) override {}
    void post_project_context(const live::VoiceContext&, std::string) override {}
    void deliver(const live::VoiceContext&, std::string request) override {
      // Either check may deliver, from its own thread, so the list has a lock apart from the one
      // used for the meeting point.
      std::lock_guard guard(delivered_lock);
      delivered.push_back(request);
    }
    void start_new_chat(const live::VoiceContext&, std::string) override {}

    Json answer;
    std::mutex lock;
    std::condition_variable both;
    int asking = 0;
    std::mutex delivered_lock;
    std::vector<std::string> delivered;
  } sides;
  // Set before the threads start; after that both of them only read it.
  sides.answer = *answer;
  SendCheckParts parts_then = parts();
  // The same parts as the fixture's, with the last two replaced by the meeting server and voice.
  // The values go by position, so this list must follow the member order of SendCheckParts.
  SendCheckParts overlapping{parts_then.data,  parts_then.clock, parts_then.log,   parts_then.record,
                             parts_then.inflight, parts_then.turns, parts_then.queue, parts_then.setups,
                             parts_then.cards, parts_then.review, sides,            sides};
  // The two replies differ while the user's words are the same, as with two turns that ended close
  // together.
  std::thread first([&] { send_check_now(overlapping, voice, 0, "run the tests", "On it."); });
  std::thread second([&] { send_check_now(overlapping, voice, 0, "run the tests", "Sure."); });
  first.join();
  second.join();
  EXPECT_EQ(sides.delivered, std::vector<std::string>{"Run the tests"});
  // The check that does not send still logs its outcome, so two lines stand against one delivery.
  EXPECT_EQ(check_lines(0).size(), 2u);
}

// One chat voice on the fake relay, which plays the user's turns one by one, each after the
// test opens its gate.
class SendCheckRelayTest : public ::testing::Test {
 protected:
  // The user's words and the voice's reply of one turn, then a wait for the gate.
  static Json turn(const std::string& heard, const std::string& said, const std::string& gate) {
    // The turn is marked complete before the hold, so its check runs while the relay waits at the
    // gate. The next turn cannot start until the test has looked at this one and released it.
    return Json::array({Json{{"heard", heard}}, Json{{"say", said}, {"complete", true}},
                        Json{{"turn_complete", true}}, Json{{"hold", gate}}});
  }

  // Takes the shared send-check scenario and replaces only its live part: one session that plays
  // the given actions once it is set up. The result is written to the rig's own folder, so the
  // shared file stays unchanged.
  void start(const Json& actions) {
    std::ifstream in(backend::FakeBackend::scenario("send-check"));
    Json scenario = Json::parse(in);
    scenario["live"] = {{"sessions", Json::array({Json{{"on_setup", Json::array({actions})}}})}};
    const std::filesystem::path path = rig.home / "scenario.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the fake server reads it.
    std::ofstream(path) << scenario.dump();
    ASSERT_TRUE(fake.start(path)) << fake.error;
    const std::string base = fake.base();
    // The port is what follows the last colon: a base ending in ":8080" gives 8080. Searching from
    // the end skips the colon after the scheme.
    port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  }

  // The position counts logged checks, not turns. Turns 4 and 5 log nothing, so index 3 belongs to
  // turn 6.
  std::vector<std::string> check_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : rig.log.lines())
      if (line.starts_with("[gemini] send check")) out.push_back(line);
    return out;
  }
  std::vector<std::string> backup_events() const {
    std::vector<std::string> out;
    for (const backend::AnalyticsEvent& event : rig.analytics.queued())
      if (event.name == "voice_backup_send") out.push_back(event.props);
    return out;
  }
  // The texts of the project-context notes the relay received.
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    const nlohmann::json live = fake.live();
    // Gives an empty list until a connection exists, so that the test can poll it from the start.
    if (!live.is_object() || live["connections"].empty()) return out;
    for (const auto& message : live["connections"][0]["messages"]) {
      const std::string text = message.value("text", "");
      if (text.find("(Lumo state, not from the user:") != std::string::npos) out.push_back(text);
    }
    return out;
  }
  // Takes the lock because deliveries are added from other threads while the test polls.
  std::size_t sent_count() {
    std::lock_guard guard(rig.sent_mutex);
    return rig.sent.size();
  }

  live::LiveRig rig;
  backend::FakeBackend fake;
  std::uint16_t port = 0;
};

TEST_F(SendCheckRelayTest, EachAnswerHasItsOutcomeAndNothingIsSentTwice) {
  Json actions = Json::array({Json{{"setup_complete", Json::object()}}});
  const std::vector<Json> turns{
      turn("please run the test suite", "Sure, I'll have the agent run it.", "t1"),
      turn("and RUN the test suite again", "I'm passing it along.", "t2"),
      turn("is it still going?", "Yes, it's still working on it.", "t3"),
      turn("ok then", "Alright.", "t4"),
      turn("fine", "Okay.", "t5"),
      turn("make me a landing page in a new chat", "I'll start one.", "t6"),
  };
  // The turns are flattened into one list, since the relay plays single actions in order. The
  // final close comes after the last gate, and it is what ends the connection.
  for (const Json& one : turns)
    for (const Json& action : one) actions.push_back(action);
  actions.push_back(Json{{"close", 1000}});
  ASSERT_NO_FATAL_FAILURE(start(actions));

  // The voice's tools over the rig, with a new chat ("chat-new") for a request meant for one.
  struct NewChats final : live::StartStopWork {
    std::optional<std::string> active_project() override { return std::nullopt; }
    // The fixed id is how the test recognises that the sixth turn's request went to a new chat and
    // not to the voice's own.
    Result<live::NewVoiceChat> new_chat(std::string_view) override {
      records::Session chat;
      chat.id = "chat-new";
      return live::NewVoiceChat{chat, "Started.", "the new session"};
    }
    Result<std::string> start_chain(std::string_view folder, std::string_view sid, std::string_view job,
                                    const std::vector<live::VoiceChainStep>& steps) override {
      return live::no_start_stop_work().start_chain(folder, sid, job, steps);
    }
  } new_chats;
  live::VoiceToolDispatch tools{live::VoiceToolParts{
      .answers = live::ToolAnswerParts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics},
      .runtime = rig.runtime,
      .relays = rig.relays,
      .agents = rig.agent_parts,
      .screenshot = live::ScreenshotToolParts{rig.windows, rig.no_active_chat, {}},
      .start_stop = live::StartStopParts{.work = new_chats},
      .delivery = &rig.delivery}};
  turn::AskState cards;
  const live::VoiceTurnSide side{rig.active_chat, rig.review, cards, tools, rig.request_queue, rig.setups};
  live::RelayVoiceRun run(rig, port, &side);
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  live::VoiceContext voice = run.context("chat-1");
  // Starts as a failure, so the check after the join passes only if the run really set a result.
  // The thread writes it and the test reads it after joining, so it needs no lock.
  live::ConnectionOutcome outcome = live::ConnectionOutcome(
      std::unexpected(live::connection_failure(live::ConnectionFailureKind::Read, "not run")));
  std::thread connection([&] { outcome = run.run(voice, "hello"); });

  // 1: a missed send. Lumo delivers it to the voice's chat, as a request with no tool call, and
  // tells the voice it did.
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/sendcheck", 1));
  // The request's arrival shows only that the check has asked. The send and the note follow from
  // the answer, so both are waited for before their content is read.
  ASSERT_TRUE(testing::eventually([&] { return sent_count() == 1 && notes().size() == 1; })) << fake.live().dump();
  {
    std::lock_guard guard(rig.sent_mutex);
    EXPECT_EQ(rig.sent[0].text, "Run the test suite");
    EXPECT_EQ(rig.sent[0].sid, "chat-1");
    EXPECT_TRUE(rig.sent[0].spoken);
  }
  // The relay keeps each message as raw JSON text, so the quotes around the request still have
  // their backslashes.
  EXPECT_NE(notes()[0].find("you said you'd pass this on but didn't call the tool, so Lumo sent \\\"Run the test "
                            "suite\\\" for you. Don't send it again.)"),
            std::string::npos)
      << notes()[0];
  const nlohmann::json asked = nlohmann::json::parse(
      fake.requests_to("POST", "/v1/sendcheck")[0]["body"].get<std::string>());
  EXPECT_EQ(asked["chat"], "this chat");
  EXPECT_EQ(asked["agent"], "Claude Code");
  EXPECT_EQ(asked["user"], "please run the test suite");
  EXPECT_EQ(asked["lumo"], "Sure, I'll have the agent run it.");
  EXPECT_EQ(asked["timeline"][0], nlohmann::json({{"kind", "user"}, {"text", "please run the test suite"},
                                                  {"how", ""}, {"state", ""}}));
  EXPECT_EQ(asked["state"]["running"], false);
  ASSERT_EQ(check_lines().size(), 1u);
  EXPECT_EQ(check_lines()[0],
            "[gemini] send check (chat-1): promised_not_sent — Lumo sends it in 0 ms over 2 lines (judge-1), its own "
            "notes said not sent");
  ASSERT_EQ(backup_events().size(), 1u);
  // The properties are compared as one string, so their order and types are checked along with the
  // values.
  EXPECT_EQ(backup_events()[0], R"({"fired":true,"kind":"promised_not_sent","new_chat":false,"ms":0,"v":2,)"
                                R"("lines":2,"guard":true,"false_status":false,"running":false})");
  fake.release("t1");

  // 2: the same request again, in other letter case and spacing: it went already.
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/sendcheck", 2));
  ASSERT_TRUE(testing::eventually([&] { return check_lines().size() == 2; }));
  // The server again reports a missed send; the comparison with the earlier delivery is what stops
  // it. The text differs from the first only in the way the scenario answers, not in meaning.
  EXPECT_NE(check_lines()[1].find("promised_not_sent — nothing to send"), std::string::npos) << check_lines()[1];
  const nlohmann::json second =
      nlohmann::json::parse(fake.requests_to("POST", "/v1/sendcheck")[1]["body"].get<std::string>());
  // The window starts at the backup send.
  EXPECT_EQ(second["timeline"][0], nlohmann::json({{"kind", "sent"}, {"text", "Run the test suite"},
                                                   {"how", "Lumo"}, {"state", "finished"}}));
  fake.release("t2");

  // 3: the voice said the agent works while nothing runs: it is told so.
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/sendcheck", 3));
  ASSERT_TRUE(testing::eventually([&] { return notes().size() == 2; }));
  EXPECT_NE(notes()[1].find("the agent is NOT running anything in this chat now — its last work is over. Don't say "
                            "it's still working; if the user wants something done, call send_claude.)"),
            std::string::npos)
      << notes()[1];
  // Only the note was waited for, so this index relies on the log line being written before the
  // note is posted.
  EXPECT_NE(check_lines()[2].find(", the voice said it's working while nothing runs"), std::string::npos);
  fake.release("t3");

  // 4 and 5: an empty answer and one that is not JSON end the check without a word of its own.
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/sendcheck", 4));
  // These two checks leave neither a line nor a note to wait for, so the arrival of the request is
  // the only sign that the turn was checked.
  fake.release("t4");
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/sendcheck", 5));
  fake.release("t5");

  // 6: a missed send for a new chat: recorded for the voice's chat, and sent to a new chat.
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/sendcheck", 6));
  // Four lines after six turns: checks 1, 2, 3 and 6. Waiting for the second send as well keeps
  // the reads below from running ahead of the new chat.
  ASSERT_TRUE(testing::eventually([&] { return check_lines().size() == 4 && sent_count() == 2; }));
  EXPECT_NE(check_lines()[3].find("(chat-1): new_chat — Lumo sends it in 0 ms over "), std::string::npos)
      << check_lines()[3];
  {
    std::lock_guard guard(rig.sent_mutex);
    EXPECT_EQ(rig.sent[1].text, "Start a landing page");
    EXPECT_EQ(rig.sent[1].sid, "chat-new");
  }
  // The send is recorded under chat-1 although it went to chat-new. The promise was made in this
  // voice's talk, so this is where a later check has to find it.
  const std::vector<SendCheckEntry> timeline = rig.session.send_check.send_check_timeline("chat-1");
  ASSERT_FALSE(timeline.empty());
  EXPECT_EQ(timeline.front().kind, "sent");
  EXPECT_EQ(timeline.front().how, "Lumo, to a new chat");
  EXPECT_EQ(timeline.front().text, "Start a landing page");
  // The relay is still held at the last gate. Without this release the close would not be played
  // and the join below would not return.
  fake.release("t6");
  connection.join();
  ASSERT_TRUE(outcome) << outcome.error().message;

  EXPECT_EQ(sent_count(), 2u) << "one backup send to the voice's chat, one to the new chat";
  // Events count checks with a usable answer, not sends: turns 1, 2, 3 and 6 give four events for
  // two sends.
  EXPECT_EQ(backup_events().size(), 4u) << "the empty and non-JSON answers are not counted";
  // One call for each turn, so an answer that could not be used did not lead to another try.
  EXPECT_EQ(fake.requests_to("POST", "/v1/sendcheck").size(), 6u);
  run.finish();
}

}  // namespace
}  // namespace lumo::voice::delivery
