/*
 * Follows a chat's title from its source to the saved record. A text is picked from a hint or the
 * transcript, a scheduler decides whether a job is started for it, and the job's result or the
 * user's own words are then cleaned, saved and announced. A chat stays pending from the moment its
 * job starts until finish_chat_title is called, which keeps a second job from starting. The
 * recorder takes the application's place: it stores jobs without running them, so each test
 * decides when one ends. Throughout, where a title came from decides whether it may be replaced.
 */
#include "store/ChatTitles.h"

#include "Matchers.h"
#include "StoreFixture.h"
#include "store/ChatStore.h"
#include "store/SessionListCache.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace lumo::store {
namespace {

using nlohmann::ordered_json;
using records::Session;
using testing::FailsWith;

// Records what the titles tell the application, and the jobs they start.
class TitleRecorder final : public TitleHooks, public TitleJobStarter {
 public:
  // The payload is parsed on arrival, so an event that is not valid JSON throws here instead of
  // being stored.
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    events.emplace_back(event, ordered_json::parse(payload));
  }
  void write_agent_title(const Session& session) override {
    std::lock_guard guard(m_mutex);
    written.push_back(session);
  }
  void start_title_job(TitleJob job) override {
    std::lock_guard guard(m_mutex);
    jobs.push_back(std::move(job));
  }

  // Guards the lists below while several threads schedule titles. The tests read them without the
  // lock, so they must join their threads first.
  std::mutex m_mutex;
  std::vector<std::pair<std::string, ordered_json>> events;
  std::vector<Session> written;
  std::vector<TitleJob> jobs;
};

class ChatTitlesTest : public StoreTest {
 protected:
  // Without a job starter nothing is scheduled, so it is attached before any test body runs.
  ChatTitlesTest() { titles.set_job_starter(hooks); }

  // Saves the record a second time over the one from make_chat, now with the title fields that the
  // rules look at.
  Session chat(const std::string& sid, std::string title, std::optional<std::string> source,
               bool imported = false) {
    Session s = make_chat(sid);
    s.title = std::move(title);
    s.title_source = std::move(source);
    s.imported = imported;
    save_session(data, folder, s);
    return s;
  }
  // The text is passed as JSON so that a test can store a number where a string belongs.
  // ASSERT_TRUE returns from the function it stands in, so this one has to be void, and a failure
  // here does not end the calling test.
  void say(const std::string& sid, std::string_view kind, ordered_json text) {
    ASSERT_TRUE(append_transcript_entry(data, folder, sid, {{"kind", kind}, {"text", std::move(text)}}));
  }

  // Declared before titles, which is built with a reference to it: members are constructed in this
  // order and destroyed in reverse, so the hooks outlive their user.
  TitleRecorder hooks;
  ChatTitles titles{data, hooks};
};

TEST(CleanTitleText, GeneratedTitlesAreMadeFitForDisplay) {
  const std::string seventy(70, 'x');
  // The steps run in a fixed order: take the first line that isn't blank, strip the marks around
  // it, drop the label, then drop the dots at the end. In the first case the stars and quotes go,
  // then "Title:", then the dot. The label is matched with its capital only, and 70 characters are
  // cut to 59 and an ellipsis.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"**\"Title: Fix the login flow.\"**", "Fix the login flow"},
      {"\u201CTitle: Fix login page.\u201D", "Fix login page"},
      // Quotes go before the label does, so quotes inside the label's text stay.
      {"Title: \u201CFix login page\u201D.", "\u201CFix login page\u201D"},
      {"\n  \n  `Add dark mode`  \nsecond line", "Add dark mode"},
      {"Done...", "Done"},
      {"title: lower case label", "title: lower case label"},
      {"Title:", ""},
      // A line of quote marks alone gives nothing; later lines are not looked at.
      {"\"**\"\nA real title", ""},
      {"", ""},
      {seventy, std::string(59, 'x') + "\u2026"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_title_text(c.in), c.out) << c.in;
}

TEST(BaseChatTitle, ForkAndHandOverMarksComeOff) {
  // Marks are taken off the end, one after another, until something else stands there. "Move (→ x)
  // and (→ y)" loses the last one and then ends in "and", so the first stays. A title that is
  // nothing but a mark is kept, since removing it would leave no title.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Fix login (→ Codex) (fork) (fork)", "Fix login"},
      {"  Login page (fork) ", "Login page"},
      {"Plan (second try)", "Plan (second try)"},
      {"A (→ b) c", "A (→ b) c"},
      {"(fork)", "(fork)"},
      {"Move (→ x) and (→ y)", "Move (→ x) and"},
      {"   ", ""},
  };
  for (const auto& [title, base] : cases)
    EXPECT_EQ(base_chat_title(title), base) << title;
}

TEST_F(ChatTitlesTest, SourceTextFromAHintOrTheFirstRealRequest) {
  chat("c1", "", std::nullopt);
  // This request would make a good title, so a nullopt below shows that the transcript was not
  // consulted.
  say("c1", "user", "Make the parser accept trailing commas");
  // A usable hint decides alone; a short one gives nothing without the transcript being read.
  EXPECT_EQ(title_from_transcript(data, folder, "c1", "  Add a settings page please  "),
            "Add a settings page please");
  EXPECT_EQ(title_from_transcript(data, folder, "c1", "fix it"), std::nullopt);
  // Length counts here, not the number of words: 11 letters are too few, while the single word of
  // 20 letters in the next check is enough.
  EXPECT_EQ(title_from_transcript(data, folder, "c1", "refactoring"), std::nullopt);
  EXPECT_EQ(title_from_transcript(data, folder, "c1", "internationalisation"), "internationalisation");
  // An internal or empty hint leaves it to the transcript.
  for (std::string_view hint : {"[Lumo internal] summarise the chat for the voice", "   "})
    EXPECT_EQ(title_from_transcript(data, folder, "c1", hint), "Make the parser accept trailing commas");
  // A long hint is cut to 1000 characters, the ellipsis included.
  EXPECT_EQ(title_from_transcript(data, folder, "c1", std::string(1200, 'a')),
            std::string(999, 'a') + "\u2026");
}

TEST_F(ChatTitlesTest, TranscriptSkipsNotesShortWordsAndWhatCameBeforeAFork) {
  chat("c1", "", std::nullopt);
  // Usable in itself, and passed over only because a fork entry follows it.
  say("c1", "user", "Parent chat's first request goes here");
  say("c1", "fork", "");
  say("c1", "agent", "An agent line, not a request at all");
  // A text that is no string has to be skipped without an error.
  say("c1", "user", 42);
  say("c1", "user", "hi there");
  // The mark at the start rules out the whole entry, even though real words follow it.
  say("c1", "user", "[Screenshot attached] and the text after it");
  say("c1", "user", "[Lumo internal] a prompt of the program's own");
  say("c1", "fork", "");
  say("c1", "user", "   ");
  // The first entry after the last fork that passes all the tests; its outer spaces are trimmed.
  say("c1", "user", "  Rename the config loader  ");
  EXPECT_EQ(title_from_transcript(data, folder, "c1", std::nullopt), "Rename the config loader");
  EXPECT_EQ(title_from_transcript(data, folder, "none", std::nullopt), std::nullopt);
}

TEST_F(ChatTitlesTest, ScheduleDecidesWhetherATitleOrAWorkNameIsWanted) {
  records::Workspace waiting;
  waiting.id = "w1";
  waiting.folder = folder;
  // Set while the workspace still waits for a name. "w2" is a copy that differs in having its name
  // already, and "gone" in the cases below has no record at all.
  waiting.naming = true;
  save_workspace(data, waiting);
  records::Workspace named = waiting;
  named.id = "w2";
  named.naming = false;
  save_workspace(data, named);

  // wants_title has three outcomes: true for a job that finds a title, false for a job that only
  // names the workspace, and nullopt for no job.
  struct Case {
    std::string title;
    std::optional<std::string> source;
    bool imported;
    Force force;
    std::optional<std::string> workspace;
    std::optional<bool> wants_title;  // nullopt: no job
  } cases[] = {
      {"", std::nullopt, false, Force::No, std::nullopt, true},
      {"Old", std::string(kTitleFromPrompt), false, Force::No, std::nullopt, std::nullopt},
      {"Old", std::string(kTitleFromPrompt), false, Force::Yes, std::nullopt, true},
      {"Old", std::string(kTitleFromHandoff), false, Force::No, std::nullopt, true},
      {"From agent", std::string(kTitleFromHarness), false, Force::No, std::nullopt, true},
      {"From agent", std::string(kTitleFromHarness), true, Force::No, std::nullopt, std::nullopt},
      // The user's title is never replaced, even forced; the workspace still gets its name.
      {"Mine", std::string(kTitleByUser), false, Force::Yes, std::nullopt, std::nullopt},
      {"Mine", std::string(kTitleByUser), false, Force::No, "w1", false},
      {"Mine", std::string(kTitleByUser), false, Force::No, "w2", std::nullopt},
      {"Mine", std::string(kTitleByUser), false, Force::No, "gone", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own chat, because a job that was started leaves its chat pending and
    // would block the next case.
    const std::string sid = "c" + std::to_string(n++);
    Session s = chat(sid, c.title, c.source, c.imported);
    if (c.workspace) {
      s.workspace_id = c.workspace;
      save_session(data, folder, s);
    }
    hooks.jobs.clear();
    titles.schedule_chat_title(folder, sid, c.force, "the request text");
    if (!c.wants_title) {
      EXPECT_TRUE(hooks.jobs.empty()) << sid;
      // A chat for which no job was started must not be left pending, or nothing would ever finish
      // it and later requests would be turned away.
      EXPECT_FALSE(titles.title_pending(sid)) << sid;
      continue;
    }
    ASSERT_EQ(hooks.jobs.size(), 1u) << sid;
    // Only "w1" waits for a name, so only then does the job carry a workspace.
    const std::optional<std::string> job_workspace =
        c.workspace == "w1" ? std::optional<std::string>("w1") : std::nullopt;
    EXPECT_EQ(hooks.jobs[0], (TitleJob{folder, sid, "the request text", job_workspace, *c.wants_title}))
        << sid;
    EXPECT_TRUE(titles.title_pending(sid));
  }
  hooks.jobs.clear();
  // Forcing does not help when there is no chat to load.
  titles.schedule_chat_title(folder, "missing", Force::Yes, std::nullopt);
  EXPECT_TRUE(hooks.jobs.empty());
}

TEST_F(ChatTitlesTest, OneJobPerChatUntilItFinishes) {
  chat("c1", "", std::nullopt);
  // Sixteen threads ask for the same chat at once. Checking that it isn't pending and marking it
  // must be one step, or two threads could both find it free and start two jobs.
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] { titles.schedule_chat_title(folder, "c1", Force::No, std::nullopt); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(hooks.jobs.size(), 1u);

  titles.finish_chat_title("c1");
  EXPECT_FALSE(titles.title_pending("c1"));
  // The chat still has no title, so once the first job is finished a new request is accepted.
  titles.schedule_chat_title(folder, "c1", Force::No, std::nullopt);
  EXPECT_EQ(hooks.jobs.size(), 2u);

  // Nothing is scheduled before the application attaches its job runner.
  TitleRecorder other;
  ChatTitles unattached(data, other);
  // The chat exists and the request is forced, which leaves the absent job starter as the reason
  // that nothing happens.
  unattached.schedule_chat_title(folder, "c1", Force::Yes, std::nullopt);
  EXPECT_FALSE(unattached.title_pending("c1"));
  EXPECT_TRUE(other.jobs.empty());
}

TEST_F(ChatTitlesTest, UserRenameIsSavedWrittenBackAndAnnounced) {
  chat("c1", "Generated", std::string(kTitleGenerated));
  ASSIGN_OR_FAIL(Session renamed, titles.set_chat_title(folder, "c1", "   " + std::string(100, 'n') + "  "));
  // The outer spaces go first, then 100 characters are cut to 80: 79 and an ellipsis. Generated
  // titles are held to 60.
  EXPECT_EQ(renamed.title, std::string(79, 'n') + "\u2026");
  EXPECT_EQ(renamed.title_source, "user");
  EXPECT_EQ(load_session(data, folder, "c1"), renamed);
  ASSERT_EQ(hooks.written.size(), 1u);
  // One and the same session is returned, saved and handed on to be written to the agent.
  EXPECT_EQ(hooks.written[0], renamed);
  ASSERT_EQ(hooks.events.size(), 1u);
  EXPECT_EQ(hooks.events[0].first, "lumo://session-changed");
  EXPECT_EQ(hooks.events[0].second["title"], renamed.title);
  EXPECT_EQ(hooks.events[0].second["id"], "c1");

  // A blank title is accepted and clears the old one; only an unknown chat is an error.
  ASSIGN_OR_FAIL(Session cleared, titles.set_chat_title(folder, "c1", "  "));
  EXPECT_EQ(cleared.title, "");
  EXPECT_THAT(titles.set_chat_title(folder, "nope", "x"), FailsWith("no such session: nope"));
}

// A title is one line: what the user typed or pasted, and what a job found, alike. Control
// characters would cut an agent's command line (a NUL) or break a menu or a heading.
TEST_F(ChatTitlesTest, TitlesAreOneLineWithoutControlCharacters) {
  chat("c1", "Generated", std::string(kTitleGenerated));
  // Any run of control characters and white space becomes one space, and the ends are trimmed.
  // Only the escape character of a colour code goes, so its printable rest, such as "[31m", stays.
  // The em space in the last row counts as white space too.
  const struct {
    std::string typed;
    std::string title;
  } rows[] = {
      {"first\nsecond", "first second"},
      {std::string("be\0fore", 7), "be fore"},
      {"\x1b[31mred\x1b[0m\a", "[31mred [0m"},
      {" \ttab\there\r\n  ", "tab here"},
      {"\x7f\x01", ""},
      {"caf\u00e9  \u2003 ok", "caf\u00e9 ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    ASSIGN_OR_FAIL(Session renamed, titles.set_chat_title(folder, "c1", row.typed));
    EXPECT_EQ(renamed.title, row.title);
    EXPECT_EQ(load_session(data, folder, "c1")->title, row.title);
  }
  chat("c2", "", std::nullopt);
  // The explicit length carries the text past the NUL in the middle, where a plain C string would
  // end. 14 also takes in the literal's closing NUL (3 + 1 + 5 + 1 + 3 is 13), which is trimmed
  // off the end.
  auto settled = titles.settle_job_title(folder, "c2", std::string("Fix\nlogin\0now", 14), kTitleFromPrompt);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->title, "Fix login now");
  EXPECT_EQ(load_session(data, folder, "c2")->title, "Fix login now");
}

TEST_F(ChatTitlesTest, AJobsTitleNeverReplacesTheUsersOwn) {
  chat("c1", "", std::nullopt);
  auto settled = titles.settle_job_title(folder, "c1", "Fix login", kTitleGenerated);
  ASSERT_TRUE(settled);
  EXPECT_EQ(load_session(data, folder, "c1")->title_source, "generated");
  EXPECT_EQ(hooks.events.size(), 1u);

  ASSERT_TRUE(titles.set_chat_title(folder, "c1", "My name"));
  // The job may have started while the chat had no title, so the source is checked again when its
  // result arrives. The user's rename came first and wins.
  EXPECT_EQ(titles.settle_job_title(folder, "c1", "Other", kTitleFromPrompt), std::nullopt);
  EXPECT_EQ(load_session(data, folder, "c1")->title, "My name");
  // One event is from the first job's title and one from the rename; the refused title announces
  // nothing.
  EXPECT_EQ(hooks.events.size(), 2u);
  EXPECT_EQ(titles.settle_job_title(folder, "gone", "Other", kTitleFromPrompt), std::nullopt);
}

TEST_F(ChatTitlesTest, StartUpRepairRetitlesChatsNamedByTheProgramsOwnPrompts) {
  // One entry names the real project. The other two, a folder that is a number and an entry that
  // is a bare string, must be skipped without stopping the repair.
  ASSERT_TRUE(data.write_config_value("recent_projects",
                                      ordered_json::array({{{"folder", folder}}, {{"folder", 7}}, "x"})));
  chat("spoken", "In 3 or 4 plain spoken sentences, tell me", std::string(kTitleGenerated));
  // Marked as the user's title, which even a forced request would not replace. The repair goes by
  // the text at its start instead.
  chat("internal", "[Lumo internal]summary", std::string(kTitleByUser));
  chat("fine", "Fix the build", std::string(kTitleFromPrompt));
  // The chats are found through the chat list, as the application finds them.
  SessionListCache lists(std::chrono::milliseconds(100), nullptr);
  titles.title_recent_chats(lists);

  EXPECT_EQ(load_session(data, folder, "spoken")->title_source, std::nullopt);
  // The source is cleared so that the scheduler will want a title again. The old title stays until
  // a job delivers a better one, so the chat is not nameless meanwhile.
  EXPECT_EQ(load_session(data, folder, "internal")->title_source, std::nullopt);
  EXPECT_EQ(load_session(data, folder, "internal")->title, "[Lumo internal]summary");
  EXPECT_EQ(load_session(data, folder, "fine")->title_source, "prompt");
  std::vector<std::string> scheduled;
  for (const auto& job : hooks.jobs) {
    EXPECT_TRUE(job.title_wanted);
    // No hint is passed on, so the job has to find its text in the transcript.
    EXPECT_EQ(job.hint, std::nullopt);
    scheduled.push_back(job.sid);
  }
  // The order in which the chats are scheduled is left open.
  EXPECT_THAT(scheduled, ::testing::UnorderedElementsAre("spoken", "internal"));
}

TEST_F(ChatTitlesTest, ChatTitlesSettingIsOffOnlyForFalse) {
  // With nothing written to the config yet, titles are on.
  EXPECT_TRUE(chat_titles_setting(data));
  // Only the JSON value false turns the setting off. The string "false" and the number 0 have
  // other types and leave it on.
  for (auto [value, on] : {std::pair{ordered_json(false), false},
                           {ordered_json("false"), true},
                           {ordered_json(0), true},
                           {ordered_json(true), true}}) {
    ASSERT_TRUE(data.write_config_value("chat_titles", value));
    EXPECT_EQ(chat_titles_setting(data), on) << value.dump();
  }
}

}  // namespace
}  // namespace lumo::store
