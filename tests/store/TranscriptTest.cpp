/*
 * Checks how transcript lines are written and read back whole. The appending calls differ in what
 * they add: entries are stamped with the time, notes keep their keys as given, and both can raise
 * the chat's activity and sent times. Writers in several threads and processes must not mix their
 * lines, and a line cut short must not swallow the next one. The tail readers look at a fixed
 * window at the end of the file, so several tests build files to the exact byte. A chat id of
 * nullopt selects the project's own transcript.
 */
#include "store/Transcript.h"

#include "StoreFixture.h"
#include "base/QuitFlag.h"
#include "base/Thread.h"
#include "platform/FileAccess.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program; the spawned writers get the environment through
// it.
extern char** environ;

namespace lumo::store {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::read_text;
using testing::write_text;

// `{"kind":"user","text":"x..."}` and its line feed, exactly `size` bytes (at least 26).
std::string line_of_size(std::size_t size, char fill = 'x') {
  // The text around the fill is 23 bytes before and 3 after. A size below 26 would wrap around to
  // a huge count.
  return R"({"kind":"user","text":")" + std::string(size - 26, fill) + "\"}\n";
}

// Same layout as the entries the store writes, without a time stamp: 29 bytes for a number of one
// digit.
std::string numbered(int n) {
  return ordered_json{{"kind", "agent"}, {"text", "m" + std::to_string(n)}}.dump() + "\n";
}

// The entry's line padded with spaces to exactly `size` bytes, its line feed included.
std::string padded(const ordered_json& entry, std::size_t size) {
  // JSON allows white space after a value, so the line still parses. The size must be at least the
  // entry's length plus one, or the subtraction wraps.
  std::string line = entry.dump();
  line.append(size - 1 - line.size(), ' ');
  return line + "\n";
}

ordered_json agent(const std::string& text) {
  return {{"kind", "agent"}, {"text", text}};
}

// For objects only: `value` throws on any other JSON. An entry without a text shows as "?".
std::vector<std::string> entry_texts(const std::vector<ordered_json>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.value("text", std::string("?")));
  return out;
}

class TranscriptTest : public StoreTest {
 protected:
  void SetUp() override { make_chat("s"); }
  std::filesystem::path transcript() { return chat_dir("s") / "transcript.jsonl"; }
};

TEST_F(TranscriptTest, AppendStampsTheTime) {
  append_transcript_entry(data, folder, "s", ordered_json{{"kind", "said"}, {"spoke_at", 77}});
  // Only a whole number that isn't negative is taken as the spoken time; for the others the stamp
  // is the clock's 1000000, and the odd value itself is kept.
  for (ordered_json bad : {ordered_json(-5), ordered_json(1.5), ordered_json("x")})
    append_transcript_entry(data, folder, "s", ordered_json{{"kind", "said"}, {"spoke_at", bad}});
  // A `ts` given by the caller is overwritten where it stands, so it stays the first key. The bare
  // string after it has no keys and is written unstamped.
  append_transcript_entry(data, folder, "s", ordered_json{{"ts", 1}, {"kind", "note"}});
  append_transcript_entry(data, folder, "s", ordered_json("just text"));
  EXPECT_EQ(read_text(transcript()),
            "{\"kind\":\"said\",\"spoke_at\":77,\"ts\":77}\n"
            "{\"kind\":\"said\",\"spoke_at\":-5,\"ts\":1000000}\n"
            "{\"kind\":\"said\",\"spoke_at\":1.5,\"ts\":1000000}\n"
            "{\"kind\":\"said\",\"spoke_at\":\"x\",\"ts\":1000000}\n"
            "{\"ts\":1000000,\"kind\":\"note\"}\n"
            "\"just text\"\n");
}

TEST_F(TranscriptTest, AppendsRaiseTheChatsTimes) {
  struct Case {
    ordered_json entry;
    std::optional<std::uint64_t> activity;
    std::optional<std::uint64_t> sent;
  };
  // Activity follows the stamp for all but spoken lines. `spoke_at` doesn't set the time of a user
  // message, `sent_at` moves only the sent time, and a steering message is activity without being
  // a send.
  const Case cases[] = {
      {{{"kind", "user"}, {"spoke_at", 5}}, 1'000'000, 1'000'000},
      {{{"kind", "user"}, {"steer", true}}, 1'000'000, std::nullopt},
      {{{"kind", "user"}, {"sent_at", 700}}, 1'000'000, 700},
      {{{"kind", "handoff"}}, 1'000'000, 1'000'000},
      {{{"kind", "agent"}}, 1'000'000, std::nullopt},
      {{{"kind", "said"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Saving the record anew clears the times the previous case raised; otherwise the unset
    // expectations would meet old values.
    make_chat("t");
    append_transcript_entry(data, folder, "t", c.entry);
    auto s = load_session(data, folder, "t");
    EXPECT_EQ(s->last_activity, c.activity) << c.entry.dump();
    EXPECT_EQ(s->last_sent, c.sent) << c.entry.dump();
  }
  // Times only move forward.
  note_session_last_sent(data, folder, "t", 5'000'000);
  // The clock still says 1,000,000, which is less than the 5,000,000 noted, so the record must not
  // change.
  append_transcript_entry(data, folder, "t", ordered_json{{"kind", "user"}});
  EXPECT_EQ(load_session(data, folder, "t")->last_sent, 5'000'000u);
}

TEST_F(TranscriptTest, AppendedLinesKnowWhereTheyStartEvenWithOtherWritersAround) {
  std::vector<std::thread> threads;
  // One list for each thread, made before the threads start, so the threads share no element and
  // need no lock.
  std::vector<std::vector<std::uint64_t>> offsets(4);
  for (int t = 0; t < 4; ++t) {
    threads.push_back(base::spawn_named(
        "appender",
        [&, t] {
          // `t` is captured by value because the outer loop changes it while the threads run. A
          // failed append is stored as the largest number, which the range check below then
          // rejects.
          for (int i = 0; i < 50; ++i) {
            auto at =
                append_transcript_line(data, folder, "s", ordered_json{{"kind", "note"}, {"t", t}, {"i", i}});
            offsets[t].push_back(at.value_or(~0ULL));
          }
        },
        log));
  }
  for (auto& thread : threads)
    thread.join();
  const std::string text = read_text(transcript());
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 50; ++i) {
      const std::uint64_t at = offsets[t][i];
      ASSERT_LT(at, text.size());
      // The offset must be the line's first byte: the start of the file or right after a line
      // feed. Parsing from there has to give this very thread's entry, not a neighbour's.
      EXPECT_TRUE(at == 0 || text[at - 1] == '\n');
      auto line = ordered_json::parse(text.substr(at, text.find('\n', at) - at));
      EXPECT_EQ(line["t"], t);
      EXPECT_EQ(line["i"], i);
    }
  }
  EXPECT_EQ(append_transcript_line(data, folder, "../x", ordered_json::object()), std::nullopt);
}

TEST_F(TranscriptTest, LinesOfSeveralProcessesNeverTear) {
  // Real time: the chat's lock is waited for across processes.
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  std::vector<pid_t> children;
  // A named string, because `argv` holds a pointer into it that must last until the spawn.
  const std::string home_text = home.path().string();
  for (int p = 0; p < 2; ++p) {
    // The list must end with a null pointer. The last argument is the number of lines, which has
    // to agree with the total of 36 below.
    const char* argv[] = {LUMO_CHAT_WRITER, home_text.c_str(), folder.c_str(), "s", "transcript", "12",
                          nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, LUMO_CHAT_WRITER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    children.push_back(pid);
  }
  // Runs while the children write, so three processes compete for the file.
  for (int i = 0; i < 12; ++i)
    append_transcript_entry(data, folder, "s",
                            ordered_json{{"kind", "user"}, {"text", std::string(100'000, 'Z')}});
  for (pid_t pid : children) {
    // Waiting comes before reading: the count is final only once both children have ended.
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto entries = read_transcript(data, folder, "s");
  // Twelve lines from each of three processes. Each text repeats one character, so a piece of
  // another line inside it would show as a second character or a wrong length.
  ASSERT_EQ(entries.size(), 36u);
  for (const auto& entry : entries) {
    const std::string text = entry["text"];
    ASSERT_EQ(text.size(), 100'000u);
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
  }
}

TEST_F(TranscriptTest, NotesKeepTheirKeysAndRaiseTimesFromTheirTs) {
  // The highest `ts` wins for each time. The entry without one is written as it is and raises
  // nothing, and a negative one below is ignored too.
  append_transcript_note(data, folder, "s",
                         {{{"kind", "agent"}, {"ts", 5}}, {{"kind", "user"}, {"ts", 9}}, {{"kind", "user"}}});
  auto s = load_session(data, folder, "s");
  EXPECT_EQ(s->last_activity, 9u);
  EXPECT_EQ(s->last_sent, 9u);
  EXPECT_EQ(read_text(transcript()),
            "{\"kind\":\"agent\",\"ts\":5}\n{\"kind\":\"user\",\"ts\":9}\n{\"kind\":\"user\"}\n");
  make_chat("t");
  append_transcript_note(data, folder, "t", {{{"kind", "user"}, {"ts", -1}}});
  EXPECT_EQ(load_session(data, folder, "t")->last_activity, std::nullopt);
}

TEST_F(TranscriptTest, RewriteReplacesTheWholeFile) {
  append_transcript_entry(data, folder, "s", ordered_json{{"kind", "user"}});
  EXPECT_TRUE(rewrite_transcript(data, folder, "s", {ordered_json{{"kind", "agent"}, {"text", "a"}}}));
  EXPECT_EQ(read_text(transcript()), "{\"kind\":\"agent\",\"text\":\"a\"}\n");
  // An empty list empties the file and still counts as success; only the bad id is refused.
  EXPECT_TRUE(rewrite_transcript(data, folder, "s", {}));
  EXPECT_EQ(read_text(transcript()), "");
  EXPECT_FALSE(rewrite_transcript(data, folder, "..", {}));
}

TEST_F(TranscriptTest, ReadersSkipPartialLinesAndDecodeBadBytesLossily) {
  write_text(transcript(),
             "{\"kind\":\"user\",\"text\":\"one\"}\r\n"
             "\n"
             "not json\n"
             "{\"kind\":\"agent\",\"text\":\"bad \xff byte\"}\n"
             "{\"kind\":\"agent\",\"text\":\"still bei");
  EXPECT_THAT(entry_texts(read_transcript(data, folder, "s")), ElementsAre("one", "bad \uFFFD byte"));
  EXPECT_THAT(entry_texts(read_transcript_tail(data, folder, "s", 5)), ElementsAre("one", "bad \uFFFD byte"));
  // The count applies to entries that parse: the unfinished last line doesn't use up the one asked
  // for.
  EXPECT_THAT(entry_texts(read_transcript_tail(data, folder, "s", 1)), ElementsAre("bad \uFFFD byte"));
  EXPECT_THAT(read_transcript_tail_filtered(data, folder, "s", 5),
              ElementsAre(Pair("user", "one"), Pair("agent", "bad \uFFFD byte")));
  EXPECT_TRUE(read_transcript(data, folder, "missing").empty());
  EXPECT_FALSE(std::filesystem::exists(chat_dir("missing")));
}

// A writer killed mid-line (or a full disk) leaves the last line cut short; the next entry, by
// whichever path it is appended, must still start a line of its own and read back.
TEST_F(TranscriptTest, AnEntryAfterALineCutShortIsKept) {
  const std::string cut = "{\"kind\":\"user\",\"text\":\"one\"}\n{\"kind\":\"agent\",\"text\":\"cut sh";
  struct Case {
    std::string_view name;
    ChatId sid;
    std::function<void()> append;
  };
  // Every way of appending is tried on the same cut text, each expected to add the missing line
  // feed first.
  const Case cases[] = {
      {"entry", "s", [&] { append_transcript_entry(data, folder, "s", agent("new")); }},
      {"line", "s",
       [&] {
         // The offset must count the added line feed: the cut text is 59 bytes, so the new line
         // starts at 60. An ASSERT that fails in here leaves just the lambda, and the checks in
         // the loop still run.
         auto at = append_transcript_line(data, folder, "s", agent("new"));
         ASSERT_TRUE(at);
         EXPECT_EQ(read_text(transcript()).substr(*at, 7), "{\"kind\"");
       }},
      {"request", "s", [&] { append_turn_request_entry(data, folder, "s", agent("new")); }},
      {"note", "s", [&] { append_transcript_note(data, folder, "s", {agent("new")}); }},
      {"texts", "s",
       [&] { append_transcript_texts(data, folder, "s", {{.object = R"({"kind":"agent","text":"new"})"}}); }},
      {"project", std::nullopt, [&] { append_project_transcript_entry(data, folder, agent("new")); }},
  };
  for (const Case& c : cases) {
    // The file is put back to the cut text for each case, so no case gains from a line feed added
    // by an earlier one.
    const auto file = c.sid ? transcript() : project_dir() / "transcript.jsonl";
    write_text(file, cut);
    c.append();
    EXPECT_THAT(entry_texts(read_transcript(data, folder, c.sid)), ElementsAre("one", "new")) << c.name;
    EXPECT_TRUE(read_text(file).starts_with(cut + "\n")) << c.name;
  }
  // A file whose lines are whole gains no empty line.
  write_text(transcript(), "{\"kind\":\"user\",\"text\":\"one\"}\n");
  append_transcript_note(data, folder, "s", {agent("two")});
  EXPECT_EQ(read_text(transcript()),
            "{\"kind\":\"user\",\"text\":\"one\"}\n{\"kind\":\"agent\",\"text\":\"two\"}\n");
}

TEST_F(TranscriptTest, TailKindsAreThoseOfTheTailEntries) {
  // Lines the tape reader takes and lines it leaves to the tree (a byte-order mark, an integer
  // beyond 64 bits), with names given twice and values of other kinds.
  write_text(transcript(),
             "{\"kind\":\"user\",\"text\":\"one\"}\r\n"
             "not json\n"
             "[\"kind\",\"agent\"]\n"
             "{\"kind\":\"report\",\"report_kind\":\"blocked\",\"n\":123456789012345678901234567890}\n"
             "\xEF\xBB\xBF{\"kind\":\"login_needed\"}\n"
             "{\"kind\":\"agent\",\"kind\":7,\"report_kind\":\"x\"}\n"
             "{\"kind\":\"st\xff\",\"deep\":[[[{\"kind\":\"agent\"}]]]}\n"
             "  \n"
             "{\"report_kind\":\"blocked\",\"kind\":\"agent\",\"kind\":\"report\"}\n"
             "17\n"
             "{\"kind\":\"agent\",\"text\":\"still bei");
  auto file = platform::open_read(transcript());
  ASSERT_TRUE(file);
  // The parsed tree is the yardstick: its entries are reduced to the same three fields and
  // compared for each count, from none to one more than the file holds.
  for (std::size_t n = 0; n <= 9; ++n) {
    std::vector<EntryKinds> expected;
    for (const ordered_json& entry : read_transcript_tail(*file, n)) {
      EntryKinds kinds{entry.is_object(), std::nullopt, std::nullopt};
      // For a name given twice the last value counts. `{"kind":"agent","kind":7}` therefore has no
      // kind, since 7 isn't a string, and the entry with "agent" and then "report" is a report. A
      // "kind" nested deeper doesn't count.
      if (kinds.object && entry.contains("kind") && entry["kind"].is_string()) kinds.kind = entry["kind"];
      if (kinds.object && entry.contains("report_kind") && entry["report_kind"].is_string())
        kinds.report_kind = entry["report_kind"];
      expected.push_back(kinds);
    }
    const std::vector<EntryKinds> kinds = read_transcript_tail_kinds(*file, n);
    ASSERT_EQ(kinds.size(), expected.size()) << n;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      EXPECT_EQ(kinds[i].object, expected[i].object) << n << " " << i;
      EXPECT_EQ(kinds[i].kind, expected[i].kind) << n << " " << i;
      EXPECT_EQ(kinds[i].report_kind, expected[i].report_kind) << n << " " << i;
    }
  }
  // Eleven lines less the bad one, the blank one and the unfinished one leave eight. This also
  // keeps the comparison above from passing with both readers empty.
  EXPECT_EQ(read_transcript_tail_kinds(*file, 9).size(), 8u);
}

TEST_F(TranscriptTest, TailReadsTheLast64KiB) {
  // Exactly 64 KiB: read from the first byte, nothing dropped.
  write_text(transcript(), line_of_size(65'536 - 200) + padded(agent("m0"), 100) + padded(agent("m1"), 100));
  EXPECT_EQ(read_transcript_tail(data, folder, "s", 3).size(), 3u);

  // One byte more: the first line is cut by the window and dropped, so three entries need the
  // whole file, while two come from the tail.
  write_text(transcript(), line_of_size(65'537 - 200) + padded(agent("m0"), 100) + padded(agent("m1"), 100));
  // The two short lines fill the last 200 bytes, well inside the window.
  EXPECT_THAT(entry_texts(read_transcript_tail(data, folder, "s", 2)), ElementsAre("m0", "m1"));
  EXPECT_EQ(read_transcript_tail(data, folder, "s", 3).size(), 3u);
  EXPECT_TRUE(read_transcript_tail(data, folder, "s", 0).empty());

  // A line that begins exactly 64 KiB before the end is kept.
  write_text(transcript(), numbered(7) + line_of_size(65'536 - 100) + padded(agent("m8"), 100));
  EXPECT_THAT(entry_texts(read_transcript_tail(data, folder, "s", 2)),
              ElementsAre(std::string(65'536 - 126, 'x'), "m8"));

  // No line feed in the last 64 KiB: the tail gives nothing, so the whole file is read.
  write_text(transcript(), numbered(1) + line_of_size(70'000));
  EXPECT_THAT(entry_texts(read_transcript_tail(data, folder, "s", 1)),
              ElementsAre(std::string(70'000 - 26, 'x')));
}

TEST_F(TranscriptTest, FilteredTailReadsTheLast512KiBOnly) {
  const std::size_t window = 512 * 1024;
  // The line starting exactly at the window's first byte is dropped; white space and spoken
  // lines are no messages.
  write_text(transcript(), numbered(1) + line_of_size(window - 200) + padded(agent("   "), 100) +
                               padded(ordered_json{{"kind", "said"}, {"text", "s"}}, 100));
  // The first line is a message that would match, but it lies before the window. Unlike
  // `read_transcript_tail`, this reader doesn't turn to the whole file when it finds too little.
  EXPECT_TRUE(read_transcript_tail_filtered(data, folder, "s", 10).empty());
  write_text(transcript(), numbered(1) + numbered(2) + numbered(3));
  EXPECT_THAT(read_transcript_tail_filtered(data, folder, "s", 2),
              ElementsAre(Pair("agent", "m2"), Pair("agent", "m3")));
}

TEST_F(TranscriptTest, ChatsWithAnAgentSessionButNoTranscriptAreMarkedImportedOnce) {
  records::Session with_agent = make_chat("agent");
  with_agent.harness_session_id = "h";
  save_session(data, folder, with_agent);
  records::Session has_file = make_chat("has-file");
  has_file.harness_session_id = "h2";
  save_session(data, folder, has_file);
  append_transcript_entry(data, folder, "has-file", ordered_json{{"kind", "note"}});

  // Every chat is handed over: one without an agent session stays as it is.
  const std::vector<std::string> all = {"agent", "has-file", "s"};
  // Only "agent" has an agent session and no transcript, so one chat is marked.
  EXPECT_EQ(check_session_transcripts(data, folder, all), 1u);
  EXPECT_TRUE(load_session(data, folder, "agent")->imported);
  EXPECT_FALSE(load_session(data, folder, "has-file")->imported);
  EXPECT_FALSE(load_session(data, folder, "s")->imported);
  // The mark is kept in the record, so a second pass over the same chats finds nothing to do.
  EXPECT_EQ(check_session_transcripts(data, folder, all), 0u);
}

// A suite of its own: the quit flag, once set, stays for the rest of the process.
class TranscriptAtQuitTest : public TranscriptTest {};

// A quit doesn't wait for the marking: nothing more is written, and the chat waits for the next
// start's sync. The quit flag lasts for the process, so the quit is made in a child process: the
// tests that run after this one in the same process start unquit.
TEST_F(TranscriptAtQuitTest, AQuitStopsTheMarkingOfChatsWithoutATranscript) {
  records::Session with_agent = make_chat("agent");
  with_agent.harness_session_id = "h";
  save_session(data, folder, with_agent);
  // The results travel through stderr, which the test matches against the text, because values set
  // in the child don't reach the parent. `_Exit` ends the child without running exit handlers or
  // static destructors; stderr isn't buffered, so the line still gets out.
  EXPECT_EXIT(
      {
        (void)base::set_quitting();
        const std::size_t marked = check_session_transcripts(data, folder, {"agent"});
        const bool imported = load_session(data, folder, "agent")->imported;
        std::fprintf(stderr, "marked %zu, imported %d\n", marked, imported ? 1 : 0);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "marked 0, imported 0");
  EXPECT_FALSE(load_session(data, folder, "agent")->imported);
}

TEST_F(TranscriptTest, TheProjectTranscript) {
  // Project entries are stamped like a chat's: the given 3 becomes the clock's time.
  append_transcript_entry(data, folder, std::nullopt,
                          ordered_json{{"kind", "note"}, {"ts", 3}, {"text", "p"}});
  EXPECT_EQ(read_text(project_dir() / "transcript.jsonl"),
            "{\"kind\":\"note\",\"ts\":1000000,\"text\":\"p\"}\n");
  EXPECT_THAT(entry_texts(read_transcript(data, folder, std::nullopt)), ElementsAre("p"));
  EXPECT_THAT(entry_texts(read_transcript_tail(data, folder, std::nullopt, 1)), ElementsAre("p"));
}

TEST(EntrySentTime, Table) {
  struct Case {
    ordered_json entry;
    std::optional<std::uint64_t> expected;
  };
  // The 50 is the fallback time passed in. A handoff uses it even with a `sent_at` of its own, and
  // so does a user message whose `sent_at` is missing or negative. Only a `steer` that is the
  // boolean true excludes a message; "yes" doesn't. Other kinds, and values that aren't objects,
  // have no sent time.
  const Case cases[] = {
      {{{"kind", "handoff"}, {"sent_at", 3}}, 50},
      {{{"kind", "user"}}, 50},
      {{{"kind", "user"}, {"sent_at", 3}}, 3},
      {{{"kind", "user"}, {"sent_at", -3}}, 50},
      {{{"kind", "user"}, {"steer", true}, {"sent_at", 3}}, std::nullopt},
      {{{"kind", "user"}, {"steer", "yes"}}, 50},
      {{{"kind", "agent"}}, std::nullopt},
      {{{"kind", 1}}, std::nullopt},
      {ordered_json::array(), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(entry_sent_time(c.entry, 50), c.expected) << c.entry.dump();
}

}  // namespace
}  // namespace lumo::store
