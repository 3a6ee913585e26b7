// The hooks of a sent request: the transcript entry and title at the turn's start, the watch of
// the `clear` command that notes when the agent really started afresh, the spoken request's entry
// in the chat and the voice log, and the fan-out of start hooks.
#include "turn/SentRequestHooks.h"

#include "TurnFixture.h"
#include "platform/VoiceLog.h"

namespace lumo::turn::test {
namespace {

// The chats whose title was asked for, in order.
class TitledChats final : public TurnFollowUps {
 public:
  // Only notes the chat and makes no title, so a test sees that one was asked for and nothing
  // more. The folder is ignored.
  void schedule_title(std::string_view, std::string_view sid) override { titled.emplace_back(sid); }
  std::vector<std::string> titled;
};

class SentRequestHooksTest : public TurnFixture {
 protected:
  // Puts a runner into the base fixture that is wired to titles and context_figures, the two
  // recorders the tests read back. Members are built before the constructor's body runs, so the
  // services can already refer to the ones declared further down.
  SentRequestHooksTest() {
    TurnServices services{.data = data,
                          .clock = base::Clock::system(),
                          .log = log,
                          .turns = *turns,
                          .claims = *claims,
                          .events = events,
                          .drivers = AgentDrivers{nullptr, nullptr},
                          .chains = chains,
                          .voice = voice,
                          .analytics = turn_analytics,
                          .questions = questions,
                          .history = history,
                          .active = active,
                          .chats_being_made = chats_being_made,
                          .accounts = no_accounts,
                          .workspace = no_workspace,
                          .agents = no_agent_side,
                          .attention = no_attention,
                          .chain_steps = no_chain_steps,
                          .follow_ups = titles,
                          .sink_neighbours = context_figures};
    runner.emplace(std::move(services));
  }
  // Gives the chat an agent session id, or takes it away with nullopt. Each call also sets the
  // context to 10 used of 200000, so a clear that is noted has a figure to bring down to 0.
  void set_agent_session(const std::string& sid, std::optional<std::string> id) {
    (void)store::update_session(data, project.string(), sid, [&](records::Session& chat) {
      chat.harness_session_id = id;
      chat.context = records::Context{10, 200000, 1};
      return store::Save::Yes;
    });
  }

  NoTurnWorkspace no_workspace;
  NoTurnAgentSide no_agent_side;
  NoChatAttention no_attention;
  TitledChats titles;
  // The context figures the runner hands on, as "<sid> <used>/<size>".
  struct ContextFigures final : SinkNeighbours {
    std::vector<std::string> refreshed;
    void context_used(std::string_view, std::string_view sid, std::uint64_t used, std::uint64_t size,
                      std::optional<double>) override {
      refreshed.push_back(std::string(sid) + " " + std::to_string(used) + "/" + std::to_string(size));
    }
  } context_figures;
  // A shorter name for the recorder's list. It has to be declared after context_figures, because
  // it refers to a member of that object.
  std::vector<std::string>& refreshed = context_figures.refreshed;
};

// The watch compares the agent session id at the turn's start with the one at its end. Any
// difference counts, also an id that appears or vanishes: "agent-1" to none is noted, none to none
// is not.
TEST_F(SentRequestHooksTest, ClearIsNotedOnlyWhenTheAgentSessionChanged) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool noted;
  };
  const Case cases[] = {
      {"agent-1", "agent-2", true},
      {"agent-1", "agent-1", false},
      {std::nullopt, "agent-1", true},
      {"agent-1", std::nullopt, true},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Each row has a new chat, so an entry found in its transcript can only come from this row.
    // The refreshed list is shared and must be emptied by hand.
    const records::Session chat = make_chat();
    set_agent_session(chat.id, c.before);
    refreshed.clear();
    bool inner_started = false;
    bool inner_finished = false;
    TurnOptions options;
    options.on_started = [&](std::string_view) { inner_started = true; };
    options.on_finished = [&](std::string_view, const TurnEndNote&) { inner_finished = true; };
    // Wraps the hooks that options already holds, so the two lambdas must be set before this call.
    // A hook assigned afterwards would replace the watch.
    watch_context_clear(*runner, project.string(), options);
    options.on_started(chat.id);
    // Has to stand between the two hooks: the id from before is read when the turn starts, the new
    // one when it finishes.
    set_agent_session(chat.id, c.after);
    options.on_finished(chat.id, TurnEndNote{});
    EXPECT_TRUE(inner_started && inner_finished);

    const auto entries = transcript(chat.id);
    // The check for an empty transcript comes first, since back() on an empty vector is undefined.
    const bool noted = !entries.empty() && entries.back()["kind"] == "cleared";
    EXPECT_EQ(noted, c.noted) << c.before.value_or("-") << " -> " << c.after.value_or("-");
    if (c.noted) {
      EXPECT_EQ(entries.back()["text"], "Context cleared — the agent starts fresh.");
      EXPECT_TRUE(entries.back().contains("ts"));
      // Only the used figure drops, from 10 to 0; the size of 200000 stays as it was.
      EXPECT_EQ(refreshed, (std::vector<std::string>{chat.id + " 0/200000"}));
    } else {
      EXPECT_TRUE(refreshed.empty());
    }
  }
}

// A watch that never saw the start acts as if the chat had had no agent session then. None at the
// end means no change, while "agent-1" looks new and is noted.
TEST_F(SentRequestHooksTest, EndWithoutStartNotesAClearOnlyForAChatWithAnAgentSession) {
  const records::Session chat = make_chat();
  TurnOptions options;
  // These options have no hooks of their own, so the watch must also cope with nothing to pass the
  // call on to.
  watch_context_clear(*runner, project.string(), options);
  options.on_finished(chat.id, TurnEndNote{});
  EXPECT_TRUE(transcript(chat.id).empty());
  set_agent_session(chat.id, "agent-1");
  // Fresh options, because a second watch on the old ones would wrap the first and both would run
  // at the end.
  TurnOptions again;
  watch_context_clear(*runner, project.string(), again);
  again.on_finished(chat.id, TurnEndNote{});
  EXPECT_EQ(transcript(chat.id).size(), 1u);
}

// The function returns a hook, which is called at once here. Without an entry it writes nothing
// but still asks for a title, hence one transcript entry and two titles.
TEST_F(SentRequestHooksTest, StartHookWritesTheEntryAndAsksForATitle) {
  const records::Session chat = make_chat();
  Json entry = {{"kind", "user"}, {"text", "/clear"}};
  append_entry_and_title(*runner, project.string(), entry)(chat.id);
  append_entry_and_title(*runner, project.string(), std::nullopt)(chat.id);
  ASSERT_EQ(transcript(chat.id).size(), 1u);
  EXPECT_EQ(transcript(chat.id)[0]["text"], "/clear");
  EXPECT_EQ(titles.titled, (std::vector<std::string>{chat.id, chat.id}));
}

TEST_F(SentRequestHooksTest, ASpokenRequestGoesToTheChatAndTheVoiceLogBeforeTheNextHook) {
  // A chat made directly in the store shows up as "root" and "New session" in the log's target.
  // One from make_chat belongs to "notes", as the next test shows.
  const records::Session chat = store::create_session(data, project.string(), "claude");
  std::vector<std::string> later;
  // The hooks run in the order given. The second notes how long the transcript is when its turn
  // comes, so a 1 proves that the spoken entry was written before it.
  StartHook hooks = run_start_hooks(
      {log_spoken_request(*runner, project.string(), "  Fix the login page\n"),
       [&](std::string_view sid) { later.push_back(std::string(sid) + " " + std::to_string(transcript(sid).size())); }});
  hooks(chat.id);

  const std::vector<Json> entries = transcript(chat.id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["kind"], "user");
  // The chat keeps the words as they came, with spaces and newline; the voice log gets them
  // trimmed.
  EXPECT_EQ(entries[0]["text"], "  Fix the login page\n");
  EXPECT_EQ(later, (std::vector<std::string>{chat.id + " 1"}));

  const std::vector<Json> sent = windows.payloads("lumo://voice-log");
  ASSERT_EQ(sent.size(), 1u);
  const Json& logged = sent[0];
  // The day comes from the logged time and not from the current one, so midnight passing during
  // the test does no harm.
  const std::string day = platform::voice_log_day(logged["ts"].get<std::uint64_t>());
  // The link's time is that of the chat entry, which ties the log line to that very entry.
  const Json link = {{"folder", project.string()}, {"sid", chat.id}, {"at", entries[0]["ts"]}};
  // Comparing the dumped text also checks the order of the keys, which this Json type keeps.
  EXPECT_EQ(logged.dump(), (Json{{"ts", logged["ts"]},
                                 {"role", "request"},
                                 {"text", "Fix the login page"},
                                 {"target", "proj › root › New session"},
                                 {"link", link},
                                 {"k", day + ":00000"}})
                               .dump());
  // The day file holds the entry without its key; a second entry is numbered after it.
  Json stored = logged;
  stored.erase("k");
  EXPECT_EQ(harness::claude_test::read_all(home.path() / ".lumo" / "voice" / (day + ".jsonl")), stored.dump() + "\n");
  log_spoken_request(*runner, project.string(), "And the footer")(chat.id);
  ASSERT_EQ(windows.payloads("lumo://voice-log").size(), 2u);
  EXPECT_EQ(windows.payloads("lumo://voice-log")[1]["k"], day + ":00001");
}

TEST_F(SentRequestHooksTest, ASpokenRequestWhoseEntryFailsIsLoggedWithoutALink) {
  const records::Session chat = make_chat();
  (void)store::update_session(data, project.string(), chat.id, [](records::Session& record) {
    record.title = "Login bug";
    return store::Save::Yes;
  });
  auto path = store::chat_transcript_path(data, project.string(), chat.id);
  ASSERT_TRUE(path);
  fs::create_directories(*path);  // a folder where the file belongs
  // A directory cannot be opened for writing, so the chat entry fails. The request is still
  // logged, but without a link, as there is no entry to point to.
  log_spoken_request(*runner, project.string(), "Fix it")(chat.id);
  // A blank request leaves no trace in the voice log, so the count below stays at one.
  log_spoken_request(*runner, project.string(), "   ")(chat.id);

  const std::vector<Json> sent = windows.payloads("lumo://voice-log");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["target"], "proj › notes › Login bug");
  EXPECT_FALSE(sent[0].contains("link"));
}

// Blanks before the slash are skipped and the name ends at the next blank, so "  /clear now" gives
// "clear". A lone slash has no name, and a slash after other words does not make a command.
TEST(RequestSlashCommand, NamesTheCommandOfASlashRequest) {
  EXPECT_EQ(request_slash_command("/clear"), "clear");
  EXPECT_EQ(request_slash_command("  /clear now\n"), "clear");
  EXPECT_EQ(request_slash_command("/"), std::nullopt);
  EXPECT_EQ(request_slash_command("please /clear"), std::nullopt);
}

}  // namespace
}  // namespace lumo::turn::test
