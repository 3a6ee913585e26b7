/*
 * Pins the exact JSON text written for run and terminal records, and what reading such text
 * accepts or refuses. Writers are compared with whole strings, so key order and spacing are part
 * of the format, and the text then goes back through the matching parser to show that nothing is
 * lost. The reading tables hold a Result as the expected column: a value has to match whole, while
 * an error supplies the text looked for in the actual message. One more test covers whether a
 * recorded run is still alive.
 */
#include "records/RunRecord.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;

TEST(RunRecord, WrittenIndentedWithTheScriptFileOnlyWhenThere) {
  // The start time is held as a string although it is all digits, and the reader refuses a bare
  // number for it. The empty last member is the script file, which gets no key here.
  run::Saved record{4242, "npm run dev", "/p/ws", "/p/ws/web", "133579296000000000", ""};
  EXPECT_EQ(write_run_record_json(record), R"({
  "pid": 4242,
  "cmd": "npm run dev",
  "folder": "/p/ws",
  "dir": "/p/ws/web",
  "lstart": "133579296000000000"
})");
  // The absent script_file key has to come back as an empty member, or the two records would
  // differ.
  EXPECT_THAT(parse_saved_json(write_run_record_json(record)), HasValue(record));
  record.script_file = "/tmp/lumo-run-1.sh";
  EXPECT_THAT(write_run_record_json(record),
              ::testing::EndsWith(",\n  \"script_file\": \"/tmp/lumo-run-1.sh\"\n}"));
  EXPECT_THAT(parse_saved_json(write_run_record_json(record)), HasValue(record));
}

TEST(RunRecord, Reading) {
  struct Case {
    const char* text;
    Result<run::Saved> expected;
  };
  // The array form may leave out its last element, the script file, so 5 or 6 elements pass while
  // 4 and 7 fail. In the object form the first absent key in record order is reported: with cmd,
  // folder and lstart gone, the message names cmd. 2147483648, one past the signed 32-bit range,
  // is refused instead of wrapping to a negative pid.
  const Case cases[] = {
      {R"({"pid":1,"cmd":"c","folder":"f","dir":"d","lstart":"9","x":{}})",
       run::Saved{1, "c", "f", "d", "9", ""}},
      {R"([-2147483648,"c","f","d","9"])", run::Saved{INT32_MIN, "c", "f", "d", "9", ""}},
      {R"([2147483647,"c","f","d","9","s"])", run::Saved{INT32_MAX, "c", "f", "d", "9", "s"}},
      {R"([1,"c","f","d","9","s",7])", Error("invalid length 7, expected struct Saved with 6 elements")},
      {R"([1,"c","f","d"])", Error("invalid length 4, expected struct Saved with 6 elements")},
      {R"({"pid":1,"dir":"d"})", Error("missing field \"cmd\"")},
      {R"({"cmd":"c","folder":"f","dir":"d"})", Error("missing field \"pid\"")},
      {R"({"pid":2147483648,"cmd":"c","folder":"f","dir":"d","lstart":"9"})",
       Error("\"pid\": expected a signed 32-bit")},
      {R"({"pid":"1","cmd":"c","folder":"f","dir":"d","lstart":"9"})",
       Error("\"pid\": expected a signed 32-bit")},
      {R"({"pid":1,"cmd":"c","folder":"f","dir":"d","lstart":9})", Error("\"lstart\": expected a string")},
      {R"({"pid":1,"pid":1,"cmd":"c","folder":"f","dir":"d","lstart":"9"})",
       Error("duplicate field \"pid\"")},
      {R"({"pid":1,"cmd":"c","folder":"f","dir":"d","lstart":"9","script_file":null})",
       Error("\"script_file\": expected a string, found null")},
      {R"({"pid":1,"cmd":"c","folder":"f","dir":"d","lstart":"9"}{"pid":2})", Error("trailing characters")},
  };
  for (const auto& c : cases) {
    auto record = parse_saved_json(c.text);
    if (c.expected)
      EXPECT_THAT(record, HasValue(*c.expected)) << c.text;
    else
      EXPECT_THAT(record, FailsContaining(c.expected.error().message())) << c.text;
  }
}

TEST(RunRecord, StillGoingOnlyForTheSameProcess) {
  struct Case {
    std::int32_t pid;
    std::optional<std::string> lstart_now;
    bool going;
  };
  // The recorded start is "100" in each row. An equal pid is not enough without an equal start,
  // and a pid of 0 or -1 is refused even though the start matches.
  const Case cases[] = {
      {4242, "100", true},         {4242, "101", false},  // the id now belongs to a later process
      {4242, std::nullopt, false}, {0, "100", false},    {-1, "100", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_still_going({c.pid, "c", "f", "d", "100", ""}, c.lstart_now), c.going) << c.pid;
}

TEST(TerminalRecord, WrittenCompactAndReadBack) {
  const term::Saved record{4242, 133579296000000000, 17, 9};
  // The text the terminals' records have always had: a file an earlier Lumo left reads back.
  const std::string written = R"({"session":4242,"session_start":133579296000000000,"lumo":17,"lumo_start":9})";
  EXPECT_EQ(write_terminal_record_json(record), written);
  EXPECT_THAT(parse_terminal_record_json(written), HasValue(record));
}

// The process ids must be above zero and fit 32 signed bits, while the start times use 64 unsigned
// bits: 18446744073709551615 has to survive digit for digit, where a double would round it to
// 2^64. Unlike the run record, this one refuses the array form.
TEST(TerminalRecord, Reading) {
  struct Case {
    const char* text;
    Result<term::Saved> expected;
  };
  const Case cases[] = {
      // Keys in another order, and one the record does not have, are taken as they come.
      {R"({"lumo":17,"lumo_start":9,"session":2147483647,"session_start":18446744073709551615,"x":[1]})",
       term::Saved{INT32_MAX, UINT64_MAX, 17, 9}},
      {R"({"session":1,"session_start":2,"lumo":3})", Error("missing field \"lumo_start\"")},
      {R"({"session":0,"session_start":2,"lumo":3,"lumo_start":4})", Error("names no process")},
      {R"({"session":1,"session_start":2,"lumo":-3,"lumo_start":4})", Error("names no process")},
      {R"({"session":2147483648,"session_start":2,"lumo":3,"lumo_start":4})",
       Error("\"session\": expected a signed 32-bit")},
      {R"({"session":1,"session_start":-2,"lumo":3,"lumo_start":4})", Error("\"session_start\"")},
      {R"({"session":"1","session_start":2,"lumo":3,"lumo_start":4})", Error("\"session\"")},
      {R"([1,2,3,4])", Error("")},
  };
  for (const auto& c : cases) {
    auto record = parse_terminal_record_json(c.text);
    if (c.expected)
      EXPECT_THAT(record, HasValue(*c.expected)) << c.text;
    else
      EXPECT_THAT(record, FailsContaining(c.expected.error().message())) << c.text;
  }
}

TEST(TermInfo, BusyIsNullWhenIdleAndListsAreOrderedByNumber) {
  EXPECT_EQ(write_term_info_json({"t1", 1, std::nullopt, false}),
            R"({"id":"t1","n":1,"busy":null,"exited":false})");
  // The largest unsigned 32-bit number, which must not turn into -1.
  EXPECT_EQ(write_term_info_json({"t2", 4294967295, "vim", false}),
            R"({"id":"t2","n":4294967295,"busy":"vim","exited":false})");
  EXPECT_EQ(write_term_info_list_json({}), "[]");
  // Numbers go in as 3, 1, 2 and come out as 1, 2, 3.
  EXPECT_EQ(
      write_term_info_list_json({{"c", 3, {}, false}, {"a", 1, "a command", false}, {"b", 2, {}, false}}),
      R"([{"id":"a","n":1,"busy":"a command","exited":false},{"id":"b","n":2,"busy":null,"exited":false},)"
      R"({"id":"c","n":3,"busy":null,"exited":false}])");
}

}  // namespace
}  // namespace lumo::records
