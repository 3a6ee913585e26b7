/*
 * Runs title jobs on a two-worker runtime against a stub backend and checks what they leave in the
 * chat store, the hooks, the log and the analytics. A test puts a request in a new chat's
 * transcript, sets the stub's answer, schedules the title and waits until nothing is pending
 * before it reads the results. Jobs run on other threads, so the stub and the hook recorder lock
 * their lists. The reply limit follows the fixture's clock, which a test moves by hand, while the
 * waits for a job use real time.
 */
#include "turn/ChatTitleJob.h"

#include "../workspace/WorkspaceFixture.h"
#include "base/Runtime.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumo::turn {
namespace {

using nlohmann::ordered_json;
using records::Session;
using ::testing::HasSubstr;

// The backend as the job sees it: each call recorded; answered at once with `reply`, or held
// until the test answers it.
class StubTitleBackend final : public TitleBackend {
 public:
  // In held mode the handler is stored and the call returns unanswered, so the job stays pending
  // until the test calls the handler or the reply limit passes.
  void title(const TitleRequest& request, TitleReplyHandler done) override {
    std::unique_lock lock(m_mutex);
    requests.push_back(request);
    if (hold) {
      held = std::move(done);
      m_cv.notify_all();
      return;
    }
    // The answer is copied under the lock, but `done` runs after the unlock: it is the job's code,
    // and a call from it back into this stub would deadlock on the mutex.
    std::optional<std::string> answer = reply;
    lock.unlock();
    done(std::move(answer));
  }
  // Waits for a held call (real time, bounded: the job runs on other threads).
  TitleReplyHandler take_held() {
    std::unique_lock lock(m_mutex);
    // The predicate also covers a call that was held before this wait began. If none comes in
    // time, the returned handler is empty, which a test can assert on.
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return static_cast<bool>(held); });
    return std::move(held);
  }
  std::vector<TitleRequest> calls() {
    std::lock_guard lock(m_mutex);
    return requests;
  }

  // No value stands for a failed call. Tests set `reply` and `hold` without the lock, so it must
  // happen before the job that reads them is scheduled.
  std::optional<std::string> reply;
  bool hold = false;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<TitleRequest> requests;
  TitleReplyHandler held;
};

// Records the events and write-backs of the titles and the work naming.
class TitleHookRecorder final : public store::TitleHooks, public workspace::ChatWorkHooks {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(m_mutex);
    // A payload that isn't JSON throws here. ordered_json keeps the order of the keys, so
    // comparing payloads checks that order too.
    events.emplace_back(event, ordered_json::parse(payload));
  }
  void write_agent_title(const Session& session) override {
    std::lock_guard lock(m_mutex);
    written.push_back(session.title);
  }
  void post_project_context(std::string_view sid, std::string_view text) override {
    std::lock_guard lock(m_mutex);
    voice.emplace_back(std::string(sid) + ": " + std::string(text));
  }
  std::optional<std::string> active_chat_id() override { return active; }

  std::vector<std::string> event_names() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& [name, payload] : events)
      names.push_back(name);
    return names;
  }

  // Guards the lists against hooks called from job threads. Tests also read the lists directly,
  // which is sound once the job has ended.
  std::mutex m_mutex;
  std::vector<std::pair<std::string, ordered_json>> events;
  std::vector<std::string> written;
  std::vector<std::string> voice;
  std::optional<std::string> active;
};

class ChatTitleJobTest : public testing::WorkspaceTest {
 protected:
  // The runner takes `titles` when it is built, so the link back can be set only here, when both
  // exist.
  ChatTitleJobTest() { titles.set_job_starter(runner); }
  // Runs before the members are destroyed: the jobs use the titles, backend and hooks, which are
  // declared after the runtime and so go before it.
  ~ChatTitleJobTest() override { runtime.shutdown(); }

  // A new chat whose transcript holds the one request `text`; its id.
  std::string chat_with_request(std::string_view text,
                                std::optional<std::string> workspace_id = std::nullopt) {
    std::string sid = add_chat(workspace_id.value_or("main"));
    // Without a hint, the job takes its words from this entry.
    store::append_transcript_entry(data, folder, sid, {{"kind", "user"}, {"text", text}});
    return sid;
  }
  void titles_setting(bool on) { ASSERT_TRUE(data.write_config_value("chat_titles", on)); }

  // Schedules the chat and waits until its job has ended.
  void title(const std::string& sid, std::optional<std::string_view> hint = std::nullopt) {
    titles.schedule_chat_title(folder, sid, store::Force::No, hint);
    wait_done(sid);
  }
  // A failed assertion ends this helper alone; the calling test goes on to its own checks.
  void wait_done(const std::string& sid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (titles.title_pending(sid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(titles.title_pending(sid)) << "the title job did not end";
  }
  Session stored(const std::string& sid) { return *store::load_session(data, folder, sid); }

  base::Runtime runtime{base::RuntimeOptions{.workers = 2, .blocking_max = 4}, log, clock};
  StubTitleBackend backend;
  TitleHookRecorder hooks;
  testing::RecordingAnalytics analytics;
  store::ChatTitles titles{data, hooks};
  workspace::WorkspaceNamer namer;
  TitleJobRunner runner{TitleJobServices{
      .runtime = runtime,
      .data = data,
      .titles = titles,
      .backend = backend,
      .work = {.git = git, .data = data, .namer = namer, .hooks = hooks, .analytics = &analytics}}};
};

TEST_F(ChatTitleJobTest, GeneratedTitleIsSavedWrittenBackAndAnnounced) {
  const std::string sid = chat_with_request("  Fix the login page so it remembers the user  ");
  // The title is the first line of `text` without its asterisks, quotes, "Title:" label and final
  // full stop. The `work` value has no effect, as the request did not ask for one.
  backend.reply = R"({"text":"**\"Title: Login that remembers.\"**\nmore","work":"ignored","extra":1})";
  title(sid);

  ASSERT_EQ(backend.calls().size(), 1u);
  // The spaces around the request are gone from `words`. Comparing the dumped text also fixes the
  // order of the keys.
  EXPECT_EQ(
      backend.calls()[0].body(),
      ordered_json({{"words", "Fix the login page so it remembers the user"}, {"chat", sid}, {"work", false}})
          .dump());
  EXPECT_EQ(stored(sid).title, "Login that remembers");
  EXPECT_EQ(stored(sid).title_source, "generated");
  EXPECT_EQ(hooks.written, std::vector<std::string>{"Login that remembers"});
  ASSERT_EQ(hooks.event_names(), std::vector<std::string>{"lumo://session-changed"});
  EXPECT_EQ(hooks.events[0].second["title"], "Login that remembers");

  // Titled now: the next request wants no title and starts no job.
  titles.schedule_chat_title(folder, sid, store::Force::No, "Another request of many words");
  // A job that had already ended would not be pending either, so the unchanged call count is
  // checked as well.
  EXPECT_FALSE(titles.title_pending(sid));
  EXPECT_EQ(backend.calls().size(), 1u);
}

// A reply that is no readable JSON object is logged. An object whose `text` is missing, not a
// string, or empty once cleaned (a quoted "**") falls back without a log line.
TEST_F(ChatTitleJobTest, UnusableRepliesFallBackToTheRequestsFirstLine) {
  struct Case {
    std::optional<std::string> reply;
    bool logged;  // the job says why it fell back (a failed call is the client's to log)
  } cases[] = {
      {std::nullopt, false},
      {"<html>Bad gateway</html>", true},
      {R"({"text":"Fix the lo)", true},
      {R"(["Fix login"])", true},
      {R"({"text":5,"work":["x"]})", false},
      {R"({"text":"\"**\""})", false},
      {R"({"title":"Wrong key"})", false},
      {std::string(200, '[') + std::string(200, ']'), true},
  };
  for (const auto& c : cases) {
    // Each case needs a new chat, since one titled by the case before would start no job.
    const std::string sid = chat_with_request("Make the export faster\nwith details on the second line");
    backend.reply = c.reply;
    // The log grows over all the cases, so only lines added after this point count for the current
    // one.
    const std::size_t lines_before = log.lines().size();
    title(sid);
    EXPECT_EQ(stored(sid).title, "Make the export faster") << c.reply.value_or("none");
    EXPECT_EQ(stored(sid).title_source, "prompt");
    const auto lines = log.lines();
    const bool logged =
        std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                    [](const std::string& l) { return l.starts_with("[lumo] title failed"); });
    EXPECT_EQ(logged, c.logged) << c.reply.value_or("none");
  }
}

TEST_F(ChatTitleJobTest, WithTitlesOffTheWordsNeverLeaveAndTheWorkNameComesFromThem) {
  titles_setting(false);
  add_worktree("w1", "nile", "lumo/nile");
  auto waiting = *store::load_workspace(data, folder, "w1");
  // Marks the workspace as waiting for a name, which makes a job worth starting even with titles
  // off.
  waiting.naming = true;
  store::save_workspace(data, waiting);
  const std::string sid = chat_with_request("Add dark mode to the settings page", "w1");
  hooks.active = sid;
  title(sid);

  EXPECT_THAT(backend.calls(), ::testing::IsEmpty());
  EXPECT_EQ(stored(sid).title, "Add dark mode to the settings page");
  EXPECT_EQ(stored(sid).title_source, "prompt");
  const records::Workspace named = *store::load_workspace(data, folder, "w1");
  EXPECT_FALSE(named.naming);
  // The name is made of the request's first words, lower-cased and joined by hyphens: "Add dark
  // mode to the settings page" gives "add-dark-mode-to". The branch keeps its "lumo/" prefix.
  EXPECT_EQ(named.name, "add-dark-mode-to");
  EXPECT_EQ(named.branch, "lumo/add-dark-mode-to");
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] work name: add-dark-mode-to"));
  ASSERT_EQ(analytics.events.size(), 1u);
  // `fallback` is true because the name came from the request's words; it is false when the
  // backend's `work` is used.
  EXPECT_EQ(analytics.events[0], R"({"event":"work_name","outcome":"named","ms":0,"fallback":true})");
  // The note gives the old name as "new chat", not "nile".
  EXPECT_EQ(hooks.voice,
            std::vector<std::string>{
                sid + ": This chat's workspace was \"new chat\"; it is now called \"add-dark-mode-to\"."});
  EXPECT_EQ(hooks.event_names(),
            (std::vector<std::string>{"lumo://workspaces-synced", "lumo://session-changed",
                                      "lumo://session-changed"}));
  EXPECT_EQ(hooks.events[0].second, ordered_json({{"folder", folder}}));

  // Off and nothing wanted: no job at all; a chat without a title still gets its first line.
  const std::string plain = chat_with_request("Explain the build system to me");
  title(plain);
  EXPECT_EQ(stored(plain).title, "Explain the build system to me");
  EXPECT_THAT(backend.calls(), ::testing::IsEmpty());
}

TEST_F(ChatTitleJobTest, WithTitlesOnTheBackendNamesTheWork) {
  add_worktree("w1", "nile", "lumo/nile");
  auto waiting = *store::load_workspace(data, folder, "w1");
  waiting.naming = true;
  store::save_workspace(data, waiting);
  const std::string sid = chat_with_request("Add dark mode to the settings page", "w1");
  // The spaces around `work` are trimmed before it becomes the workspace's name.
  backend.reply = R"({"text":"Dark mode","work":"  dark-mode  "})";
  title(sid);

  ASSERT_EQ(backend.calls().size(), 1u);
  EXPECT_TRUE(backend.calls()[0].work);
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->name, "dark-mode");
  EXPECT_EQ(analytics.events[0], R"({"event":"work_name","outcome":"named","ms":0,"fallback":false})");
  EXPECT_EQ(stored(sid).title, "Dark mode");
}

TEST_F(ChatTitleJobTest, ALateReplyIsGivenUpAndIgnoredWhenItComes) {
  backend.hold = true;
  const std::string sid = chat_with_request("Speed up the test suite by caching");
  titles.schedule_chat_title(folder, sid, store::Force::No, std::nullopt);
  // The clock moves only after the backend has the call, so that the time passes while a reply is
  // outstanding.
  TitleReplyHandler late = backend.take_held();
  ASSERT_TRUE(late);
  // One millisecond short of the limit the job must still wait; the next millisecond ends it.
  clock.advance(kTitleReplyLimit - std::chrono::milliseconds(1));
  EXPECT_TRUE(titles.title_pending(sid));
  clock.advance(std::chrono::milliseconds(1));
  wait_done(sid);
  EXPECT_EQ(stored(sid).title, "Speed up the test suite by caching");
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("no reply within 30 seconds")));

  // The handler must stay callable after its job has ended, and then change nothing.
  late(R"({"text":"Too late"})");
  // The late reply starts nothing: a new schedule of the titled chat starts no job either.
  EXPECT_FALSE(titles.title_pending(sid));
  EXPECT_EQ(stored(sid).title, "Speed up the test suite by caching");
}

TEST_F(ChatTitleJobTest, TheUsersRenameDuringTheCallIsKept) {
  backend.hold = true;
  const std::string sid = chat_with_request("Write the migration for the users table");
  titles.schedule_chat_title(folder, sid, store::Force::No, std::nullopt);
  TitleReplyHandler reply = backend.take_held();
  // The rename lands while the reply is outstanding, so the job must look at the stored title
  // again before it saves its own.
  ASSERT_TRUE(titles.set_chat_title(folder, sid, "Mine"));
  reply(R"({"text":"Users migration"})");
  wait_done(sid);
  EXPECT_EQ(stored(sid).title, "Mine");
  EXPECT_EQ(stored(sid).title_source, "user");
  // The user's rename is written back through the same hook; a second entry would mean the
  // generated title was written too.
  EXPECT_EQ(hooks.written, std::vector<std::string>{"Mine"});
}

TEST_F(ChatTitleJobTest, NoSourceOrNoPreviewLeavesTheChatAlone) {
  // Too short: no job reaches the backend, and the chat stays untitled for a later request.
  const std::string short_chat = chat_with_request("hi");
  title(short_chat);
  EXPECT_EQ(stored(short_chat).title, "");
  EXPECT_THAT(backend.calls(), ::testing::IsEmpty());
  // The transcript still holds just "hi", so this title can only come from the hint.
  title(short_chat, "Now a longer request with words");
  EXPECT_EQ(stored(short_chat).title, "Now a longer request with words");

  // A slash command gives no first-line title when the backend gives none.
  const std::string command = chat_with_request("/review the whole pull request");
  title(command);
  // One call was for the hinted request above and one for this command; "hi" made none.
  EXPECT_EQ(backend.calls().size(), 2u);
  EXPECT_EQ(stored(command).title, "");
  EXPECT_EQ(stored(command).title_source, std::nullopt);
}

// The final newline is escaped, not trimmed: body() writes the words as given, so trimming has to
// happen before the request is built.
TEST(TitleRequestBody, KeysInOrderAndTextEscaped) {
  TitleRequest request{"say \"hi\"\n", "c-1", true};
  EXPECT_EQ(request.body(), R"({"words":"say \"hi\"\n","chat":"c-1","work":true})");
}

}  // namespace
}  // namespace lumo::turn
