/*
 * Drives the chat store against real files in a test home: most tests make a chat, change or
 * damage what lies on disk, and read it back through the store. The record in a chat's folder is
 * the only state the calls share, so each check compares what a call returned with what a fresh
 * load finds. Times come from a clock that the test sets, which lets them be compared exactly. Two
 * tests write one chat from several threads and from several processes at once, and count
 * afterwards whether a change was lost.
 */
#include "store/ChatStore.h"

#include "StoreFixture.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "store/ChatDeletion.h"
#include "store/ChatSetters.h"

#include <gmock/gmock.h>

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program. It stands outside the namespaces because a
// declaration inside them would name a different variable, which would not link.
extern char** environ;

namespace lumo::store {
namespace {

using records::Session;
using ::testing::ElementsAre;
using testing::read_text;
using testing::write_text;

// Keeps the order of the list, so an ElementsAre check on the result covers the sorting as well as
// which chats are present.
std::vector<std::string> ids_of(const std::vector<Session>& list) {
  std::vector<std::string> ids;
  for (const auto& s : list)
    ids.push_back(s.id);
  return ids;
}

TEST_F(StoreTest, CreateSaveAndLoadANewChat) {
  Session made = create_session(data, folder, "claude");
  EXPECT_EQ(made.id.size(), 36u);
  // In the 8-4-4-4-12 form of a UUID, index 14 (8 + 1 + 4 + 1) is the first digit of the third
  // group, where a random UUID carries its version, 4.
  EXPECT_EQ(made.id[14], '4');
  EXPECT_EQ(made.id, base::ascii_lower(made.id));
  EXPECT_EQ(made.status, "idle");
  EXPECT_EQ(made.permission_mode, "auto");
  EXPECT_EQ(made.created, 1'000'000u);
  EXPECT_EQ(made.updated, made.created);
  EXPECT_EQ(load_session(data, folder, made.id), made);
  // Written pretty, without a final line end.
  const std::string text = read_text(chat_dir(made.id) / "session.json");
  EXPECT_TRUE(text.starts_with("{\n  \"id\": "));
  EXPECT_TRUE(text.ends_with("}"));
}

// A new chat that can't be saved (its folder can't be made) says why, so the user can mend it.
TEST_F(StoreTest, ACheckedSaveSaysWhyTheChatsFolderCouldNotBeMade) {
  // A plain file in place of the folder makes creating anything beneath it fail for whoever runs
  // the test. Taking away write permission would not stop root.
  std::filesystem::remove_all(project_dir() / "sessions");
  write_text(project_dir() / "sessions", "a file where the chats' folder goes");
  Session chat;
  chat.id = "new";
  chat.folder = folder;
  chat.harness = "claude";
  auto saved = save_session_checked(data, folder, chat);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("The chat's folder could not be made: "))
      << saved.error().message();
}

TEST_F(StoreTest, LoadRefusesBadIdsAndUnreadableRecords) {
  make_chat("good");
  // As a path, none of these names a folder directly inside the chats' folder: the empty id and
  // "." lead to that folder itself, ".." to its parent, and "a/b" to something deeper.
  for (const char* sid : {"", ".", "..", "a/b", "..\\x"})
    EXPECT_EQ(load_session(data, folder, sid), std::nullopt) << sid;
  std::filesystem::create_directories(chat_dir("broken"));
  write_text(chat_dir("broken") / "session.json", R"({"id":"broken","folder":)");
  EXPECT_EQ(load_session(data, folder, "broken"), std::nullopt);
  EXPECT_EQ(load_session(data, folder, "missing"), std::nullopt);
  // Asking for an unknown chat must leave no empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(chat_dir("missing")));
  // A chat's folder copied by hand holds the record of the chat it was copied from: no chat of its
  // own, and nothing changed through it reaches the original.
  std::filesystem::copy(chat_dir("good"), chat_dir("good-copy"));
  EXPECT_EQ(load_session(data, folder, "good-copy"), std::nullopt);
  // A nullopt here means that no chat was found, not that nothing was saved: a callback that
  // answers Save::No still gets its session returned.
  EXPECT_EQ(update_session(data, folder, "good-copy", [](Session&) { return Save::Yes; }), std::nullopt);
  EXPECT_THAT(ids_of(list_sessions(data, folder)), ElementsAre("good"));
}

TEST_F(StoreTest, ListIsNewestFirstAndStableAndSkipsWhatDoesNotRead) {
  // Equal times keep the listing order, which the test reads back from the folder itself.
  make_chat("a", 5);
  make_chat("b", 9);
  // With times 5, 9 and 9, "a" must come last, while "b" and "c" tie. The entries made below are a
  // plain file, a folder without a record and a folder whose record does not parse; each is passed
  // over without spoiling the list.
  make_chat("c", 9);
  write_text(*sessions_dir(data, folder) / "stray-file", "x");
  std::filesystem::create_directories(chat_dir("empty"));
  std::filesystem::create_directories(chat_dir("bad"));
  write_text(chat_dir("bad") / "session.json", "{");

  // The order in which a directory is iterated is unspecified, so the place of the two tied chats
  // can't be written down as a constant.
  std::vector<std::string> nines;
  for (const auto& entry : std::filesystem::directory_iterator(*sessions_dir(data, folder)))
    if (entry.path().filename() == "b" || entry.path().filename() == "c")
      nines.push_back(entry.path().filename());
  EXPECT_THAT(ids_of(list_sessions(data, folder)), ElementsAre(nines[0], nines[1], "a"));
}

TEST_F(StoreTest, ListLeavesOutImportedChatsOfTheProgramsOwnAgentSessions) {
  // Three chats cover the rule. "imp" is imported and matches by its harness session id,
  // "bare-import" has no such id and matches by its own, and "own" shares "agent-1" but was not
  // imported, so it stays in the list.
  Session imported = make_chat("imp");
  imported.imported = true;
  imported.harness_session_id = "agent-1";
  save_session(data, folder, imported);
  Session own = make_chat("own");
  own.harness_session_id = "agent-1";
  save_session(data, folder, own);
  Session bare = make_chat("bare-import");
  bare.imported = true;
  save_session(data, folder, bare);

  // The ids are recorded after the chats were saved, so the listing has to apply them to chats
  // that exist already.
  EXPECT_EQ(add_agent_internal_ids(data, folder, {"agent-1", "bare-import"}), 2u);
  EXPECT_THAT(ids_of(list_sessions(data, folder)), ElementsAre("own"));
}

TEST_F(StoreTest, FindsTheProjectOfAChat) {
  make_chat("here");
  EXPECT_EQ(find_session_in_any_project(data, "here"), folder);
  // An unknown id and an id that is no plain folder name give the same answer, so a caller has one
  // case to handle.
  EXPECT_EQ(find_session_in_any_project(data, "nowhere"), std::nullopt);
  EXPECT_EQ(find_session_in_any_project(data, ".."), std::nullopt);
  EXPECT_EQ(find_session_in_any_project(data, "a/b"), std::nullopt);
}

TEST_F(StoreTest, UpdateSavesOnlyWhenAskedAndNeverRevivesADeletedChat) {
  make_chat("s");
  const auto file = chat_dir("s") / "session.json";
  // The write time shows a needless save even where the new text would equal the old.
  const auto before = std::filesystem::last_write_time(file);
  auto seen = update_session(data, folder, "s", [](Session& s) {
    s.title = "not kept";
    return Save::No;
  });
  // The caller gets the session as the callback left it, saved or not. With Save::No the returned
  // title is "not kept" while the one on disk is still empty.
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title, "not kept");
  EXPECT_EQ(load_session(data, folder, "s")->title, "");
  EXPECT_EQ(std::filesystem::last_write_time(file), before);

  EXPECT_EQ(update_session(data, folder, "missing", [](Session&) { return Save::Yes; }), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(chat_dir("missing")));

  // The chat folder goes while a change waits for the record: the change finds no chat.
  update_session(data, folder, "s", [&](Session& s) {
    // This runs after the record was read and before it is written, so the save meets a folder
    // that is gone. It has to fail there: making the folder again would bring a deleted chat back.
    std::filesystem::remove_all(chat_dir("s"));
    s.title = "late";
    return Save::Yes;
  });
  EXPECT_FALSE(std::filesystem::exists(chat_dir("s")));
  // The failed save is dropped, but not without a word.
  const auto lines = log.lines();
  // Only the start of the line is compared, because the rest carries the reason for the failure.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
    return l.starts_with("[lumo] saving a chat's record failed: ");
  }));
}

TEST_F(StoreTest, ConcurrentChangesOfOneChatLoseNothing) {
  make_chat("s");
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(base::spawn_named(
        "writer",
        [&, t] {
          for (int i = 0; i < kEach; ++i) {
            // Even threads raise msg_count and odd ones last_sent. Both are parts of one record,
            // so without a lock around reading, changing and writing, a thread could put back an
            // old value of the other's field.
            if (t % 2 == 0)
              note_session_message(data, folder, "s", std::nullopt);
            else
              note_session_last_sent(data, folder, "s", static_cast<std::uint64_t>(t * 1000 + i));
          }
        },
        log));
  }
  for (auto& thread : threads)
    thread.join();
  auto s = load_session(data, folder, "s");
  ASSERT_TRUE(s);
  // Four of the eight threads add 40 messages each, which makes 160.
  EXPECT_EQ(s->msg_count, static_cast<std::uint64_t>(kThreads / 2 * kEach));
  // The highest value comes from thread 7 in its last round: 7 * 1000 + 39 = 7039. It stands
  // whichever thread finishes last, because a lower time does not replace a higher one.
  EXPECT_EQ(s->last_sent, static_cast<std::uint64_t>(7 * 1000 + kEach - 1));
}

TEST_F(StoreTest, ConcurrentChangesFromOtherProcessesLoseNothing) {
  make_chat("s");
  // Real time: the chat's lock is waited for across processes.
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  // The argument list holds bare pointers into these strings, so they are named variables that
  // outlive the spawn calls. A temporary would be gone before the child starts.
  const std::string home_text = home.path().string();
  const std::string count = std::to_string(kEach);
  for (int p = 0; p < 2; ++p) {
    const char* argv[] = {LUMO_CHAT_WRITER, home_text.c_str(), folder.c_str(), "s",
                          "messages",       count.c_str(),     nullptr};
    pid_t pid;
    // The cast is needed because posix_spawn takes pointers to non-const char; it does not change
    // the arguments.
    ASSERT_EQ(posix_spawn(&pid, LUMO_CHAT_WRITER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    children.push_back(pid);
  }
  // The parent writes another field of the same record meanwhile, through the local data, which
  // hides the fixture's member of that name. Three processes thus compete for one chat.
  for (int i = 0; i < kEach; ++i)
    set_session_say(data, folder, "s", "line " + std::to_string(i));
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two checks. A
    // child that crashed is reported here and not just as a count that is too low.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto s = load_session(data, folder, "s");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->msg_count, 2u * kEach);
  EXPECT_EQ(s->say, "line " + std::to_string(kEach - 1));
}

TEST_F(StoreTest, Setters) {
  make_chat("s");
  note_session_message(data, folder, "s", "running");
  auto s = load_session(data, folder, "s");
  EXPECT_EQ(s->msg_count, 1u);
  EXPECT_EQ(s->status, "running");
  EXPECT_EQ(s->updated, 1'000'000u);

  clock.set_wall(2'000'000);
  // Going through h1, h2, h1 and h2 leaves each id once in prior_agent_ids, in the order of first
  // use, and the current id is in that list too. The chat's own id leaves no entry.
  set_harness_session_id(data, folder, "s", "s");  // the chat's own id
  set_harness_session_id(data, folder, "s", "h1");
  set_harness_session_id(data, folder, "s", "h2");
  set_harness_session_id(data, folder, "s", "h1");
  set_harness_session_id(data, folder, "s", "h2");
  s = load_session(data, folder, "s");
  EXPECT_EQ(s->harness_session_id, "h2");
  EXPECT_THAT(s->prior_agent_ids, ElementsAre("h1", "h2"));
  EXPECT_EQ(s->updated, 2'000'000u);

  const auto file = chat_dir("s") / "session.json";
  const std::string saved = read_text(file);
  // Setting the id that is already current leaves the record as it was, byte for byte.
  set_harness_session_id(data, folder, "s", "h2");
  EXPECT_EQ(read_text(file), saved);
  note_session_last_sent(data, folder, "s", 50);
  const std::string raised = read_text(file);
  // 40 is below the stored 50, so the call changes nothing.
  note_session_last_sent(data, folder, "s", 40);
  EXPECT_EQ(read_text(file), raised);
  EXPECT_EQ(load_session(data, folder, "s")->last_sent, 50u);

  set_session_say(data, folder, "s", "  Done.\n");
  EXPECT_EQ(load_session(data, folder, "s")->say, "Done.");
  EXPECT_EQ(load_session(data, folder, "s")->say_at, 2'000'000u);

  // The answer tells whether there was an end still unseen. It is false before the chat has ended,
  // true once after the end at 2,000,000, and false again when that end was already seen.
  EXPECT_FALSE(mark_session_seen(data, folder, "s"));  // never ended
  mark_session_ended(data, folder, "s");
  clock.set_wall(3'000'000);
  EXPECT_TRUE(mark_session_seen(data, folder, "s"));
  EXPECT_EQ(load_session(data, folder, "s")->seen_at, 3'000'000u);
  EXPECT_FALSE(mark_session_seen(data, folder, "s"));

  s = load_session(data, folder, "s");
  s->pending_note = "note";
  s->claude_resume_at = "m1";
  save_session(data, folder, *s);
  EXPECT_EQ(take_pending_note(data, folder, "s"), "note");
  // Taking the note also removes it from the record, so a second taker gets nothing and the note
  // can't be delivered twice.
  EXPECT_EQ(take_pending_note(data, folder, "s"), std::nullopt);
  clear_claude_resume_at(data, folder, "s");
  EXPECT_EQ(load_session(data, folder, "s")->claude_resume_at, std::nullopt);

  auto pinned = set_session_pinned(data, folder, "s", "remember");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->pinned, "remember");
  EXPECT_EQ(pinned->pinned_at, 3'000'000u);
  // Unpinning clears the time along with the value, so no pinned_at is left without a pin.
  pinned = set_session_pinned(data, folder, "s", std::nullopt);
  EXPECT_EQ(pinned->pinned, std::nullopt);
  EXPECT_EQ(pinned->pinned_at, std::nullopt);
  EXPECT_FALSE(set_session_pinned(data, folder, "missing", "x"));
}

TEST_F(StoreTest, ContextFiguresCompleteAPendingCompaction) {
  Session s = make_chat("s");
  // The compaction starts with its later size unset, which is what makes it pending.
  s.compacted = records::Compacted{900, std::nullopt, 999'000};
  save_session(data, folder, s);
  // A context window of 0 is refused: nothing is returned and no context is stored.
  EXPECT_EQ(set_session_context(data, folder, "s", 10, 0), std::nullopt);
  EXPECT_EQ(load_session(data, folder, "s")->context, std::nullopt);

  auto context = set_session_context(data, folder, "s", 120, 1000);
  EXPECT_EQ(context, (records::Context{120, 1000, 1'000'000}));
  auto stored = load_session(data, folder, "s");
  EXPECT_EQ(stored->context, context);
  EXPECT_EQ(stored->compacted->after, 120u);
  // Only the first figure after the compaction completes it. The later 300 becomes the context,
  // while the compaction keeps 120.
  set_session_context(data, folder, "s", 300, 1000);
  EXPECT_EQ(load_session(data, folder, "s")->compacted->after, 120u);
}

}  // namespace
}  // namespace lumo::store
