/*
 * Pins the line format of the restore journal and the way a journal is read back.
 * journal_step_line turns one Step, a variant of the step kinds, into a JSON object ended by a
 * line feed, with the kind in the member s, and parse_journal_step_json reverses this for a single
 * line. read_journal_steps goes through a whole text and stops at the first line that does not
 * read; journal_begin then finds the Begin among the steps. As each line stands by itself, a
 * journal cut off in the middle of a line still yields the steps before it.
 */
#include "records/RestoreJournal.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using ojson = nlohmann::ordered_json;

TEST(RestoreJournal, EveryKindWrittenWithItsTagFirstAndReadBack) {
  struct Case {
    Step step;
    const char* line;
  };
  const Case cases[] = {
      {step::Begin{JsonValue(ojson::parse(R"({"kind":"undo","turn":3})")), "/w", {}},
       R"({"s":"Begin","op":{"kind":"undo","turn":3},"top":"/w","plan":[]})"},
      {step::Begin{JsonValue(), "/w", {"a.txt", "d/b.txt"}},
       R"({"s":"Begin","op":null,"top":"/w","plan":["a.txt","d/b.txt"]})"},
      {step::Saved{"a.txt", "/w/a.txt", "/g/lumo-restore-x/saved-1", 12, "1700000000000000000",
                   Held{Held::Kind::Blob, "e69de29b"}},
       R"({"s":"Saved","rel":"a.txt","full":"/w/a.txt","saved":"/g/lumo-restore-x/saved-1","len":12,)"
       R"("time":"1700000000000000000","held":{"Blob":"e69de29b"}})"},
      {step::Saved{"a", "/w/a", "/s", 0, "", Held{}},
       R"({"s":"Saved","rel":"a","full":"/w/a","saved":"/s","len":0,"time":"","held":"Any"})"},
      {step::Saved{"a", "/w/a", "/s", UINT64_MAX, "1", Held{Held::Kind::Print, "ab"}},
       R"({"s":"Saved","rel":"a","full":"/w/a","saved":"/s","len":18446744073709551615,"time":"1","held":{"Print":"ab"}})"},
      {step::Created{"n.txt", "/w/n.txt"}, R"({"s":"Created","rel":"n.txt","full":"/w/n.txt"})"},
      {step::Wrote{"/w/a.txt", 5, "17"}, R"({"s":"Wrote","full":"/w/a.txt","len":5,"time":"17"})"},
      {step::MadeDir{"/w/d"}, R"({"s":"MadeDir","full":"/w/d"})"},
      {step::RemovedDir{"/w/d"}, R"({"s":"RemovedDir","full":"/w/d"})"},
      {step::Renamed{"/w/a", "/w/b"}, R"({"s":"Renamed","from":"/w/a","to":"/w/b"})"},
      {step::Index{std::string("100644 e69d 0\ta.txt\0", 20)},
       R"({"s":"Index","undo":"100644 e69d 0\ta.txt\u0000"})"},
      {step::Applied{JsonValue(ojson::parse(R"({"b":1,"a":[true]})"))},
       R"({"s":"Applied","after":{"b":1,"a":[true]}})"},
  };
  for (const auto& c : cases) {
    ASSIGN_OR_FAIL(auto line, journal_step_line(c.step));
    // The line feed is part of what the writer returns, so written lines can simply be appended to
    // one another. The parser takes the same text, line feed included.
    EXPECT_EQ(line, std::string(c.line) + "\n");
    EXPECT_THAT(parse_journal_step_json(line), HasValue(c.step)) << c.line;
  }
}

TEST(RestoreJournal, TextsThatAreNotUtf8AreNotWritten) {
  // The byte 0xFF never occurs in UTF-8, and the texts ending in \xc3 and \xe2\x82 are sequences
  // cut short. They stand in a plain member, in a list element and inside the op value, since each
  // of these has to be checked.
  const Step steps[] = {
      step::MadeDir{"/w/\xff"},
      step::Begin{JsonValue(), "/w", {"ok", "bad\xc3"}},
      step::Renamed{"/w/a", "/w/\xe2\x82"},
      step::Begin{JsonValue(ojson{{"kind", "undo"}, {"path", "\xff"}}), "/w", {}},
  };
  // The step is refused rather than written with replacement characters, which would turn the path
  // into a different one. For op this has to arrive as an error value too, although nlohmann's
  // dump throws on invalid UTF-8 by default.
  for (const auto& step : steps)
    EXPECT_THAT(journal_step_line(step), FailsWith("path contains invalid UTF-8 characters"));
}

TEST(RestoreJournal, TheTagMayStandAnywhereAndUnknownMembersAreSkipped) {
  const Step renamed = step::Renamed{"C:\\w\\a.txt", "C:\\w\\b.txt"};
  // Members may come before the tag that says what they mean, so the reader cannot depend on
  // meeting s first. The third text also has an s inside the unknown member x, which must not be
  // taken for the tag, and a carriage return at its end.
  for (const char* text :
       {R"({"s":"Renamed","from":"C:\\w\\a.txt","to":"C:\\w\\b.txt"})",
        R"({"to":"C:\\w\\b.txt","from":"C:\\w\\a.txt","s":"Renamed"})",
        " {\"from\":\"C:\\\\w\\\\a.txt\",\"s\":\"Renamed\",\"x\":{\"s\":1},\"to\":\"C:\\\\w\\\\b.txt\"}\r"})
    EXPECT_THAT(parse_journal_step_json(text), HasValue(renamed)) << text;
  EXPECT_THAT(parse_journal_step_json(R"({"full":"C:\\w\\d","s":"MadeDir","extra":[1,2]})"),
              HasValue(Step(step::MadeDir{"C:\\w\\d"})));

  // plan may be missing and then reads as an empty list. That is not the same as a null plan,
  // which is refused.
  ASSIGN_OR_FAIL(auto begin, parse_journal_step_json(R"({"s":"Begin","op":{"kind":"undo"},"top":"C:\\w"})"));
  // Ends the test on the wrong kind, because std::get would otherwise throw.
  ASSERT_TRUE(std::holds_alternative<step::Begin>(begin));
  EXPECT_THAT(std::get<step::Begin>(begin).plan, IsEmpty());
  EXPECT_EQ(std::get<step::Begin>(begin).op.dump(), R"({"kind":"undo"})");
  // op has to be present, but null is a valid value for it and is kept as a JSON null.
  ASSIGN_OR_FAIL(auto null_op, parse_journal_step_json(R"({"s":"Begin","op":null,"top":"C:\\w"})"));
  EXPECT_TRUE(std::get<step::Begin>(null_op).op.get().is_null());
}

TEST(RestoreJournal, Held) {
  struct Case {
    const char* held;
    std::optional<Held> expected;  // nullopt: the line is refused
  };
  // Any needs no value, and whatever is given with it is ignored, while Blob and Print need a
  // string. The object form must have exactly one member, so an empty object, two kinds together
  // and the same kind twice are all refused. Names are matched with their case, so "any" is not
  // Any.
  const Case cases[] = {
      {R"("Any")", Held{}},
      {R"({"Any":null})", Held{}},
      {R"({"Any":[1,{"x":2}]})", Held{}},
      {R"({"Blob":"x"})", Held{Held::Kind::Blob, "x"}},
      {R"({"Print":"x"})", Held{Held::Kind::Print, "x"}},
      {R"("Blob")", std::nullopt},
      {R"("any")", std::nullopt},
      {R"({"Blob":"x","Print":"y"})", std::nullopt},
      {R"({"Blob":"x","Blob":"x"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"Blob":5})", std::nullopt},
      {R"({"Blob":null})", std::nullopt},
      {R"({"Tree":"x"})", std::nullopt},
      {R"(["Blob","x"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // The rest of the Saved line is complete and valid, so the held value alone decides whether
    // the line reads.
    std::string line =
        std::string(R"({"s":"Saved","rel":"a","full":"/a","saved":"/s","len":1,"time":"1","held":)") +
        c.held + "}";
    auto step = parse_journal_step_json(line);
    if (c.expected) {
      ASSERT_TRUE(step.has_value()) << line << ": " << step.error().message();
      EXPECT_EQ(std::get<step::Saved>(*step).held, *c.expected) << line;
    } else {
      EXPECT_FALSE(step.has_value()) << line;
    }
  }
}

TEST(RestoreJournal, RefusedLines) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The expected texts are pieces of the message, so many cases leave out the position. A Begin
  // with op 1 is refused only for its missing top, which shows that op may be any JSON value.
  // Numbers are not converted: 12.0 and "12" are both refused as a len. A line without its closing
  // brace must fail as well, since that is what a write cut short leaves behind.
  const Case cases[] = {
      {R"({"full":"x"})", "missing field \"s\" at line 1, column 12"},
      {R"({"s":"saved","full":"x"})",
       "unknown variant `saved`, expected one of `Begin`, `Saved`, `Created`, `Wrote`, `MadeDir`, "
       "`RemovedDir`, "
       "`Renamed`, `Index`, `Applied` at line 1, column 12"},
      {R"({"s":"MadeDir","s":"MadeDir","full":"x"})", "duplicate field \"s\" at line 1, column 18"},
      {R"({"s":1,"full":"x"})", "\"s\": expected a string, found 1 at line 1, column 7"},
      {R"({"s":"Saved","rel":"a","full":"/a","saved":"/s","len":1,"time":"1"})", "missing field \"held\""},
      {R"({"s":"Wrote","full":"/a","len":-1,"time":"1"})",
       "\"len\": expected an unsigned 64-bit integer, found -1"},
      {R"({"s":"Wrote","full":"/a","len":12.0,"time":"1"})",
       "\"len\": expected an unsigned 64-bit integer, found 12.0"},
      {R"({"s":"Wrote","full":"/a","len":18446744073709551616,"time":"1"})",
       "\"len\": expected an unsigned 64-bit"},
      {R"({"s":"Wrote","full":"/a","len":"12","time":"1"})", "\"len\": expected an unsigned 64-bit integer"},
      {R"({"s":"Wrote","full":"/a","len":1,"time":1})", "\"time\": expected a string, found 1"},
      {R"({"s":"Begin","op":{},"top":"/w","plan":null})", "\"plan\": expected an array, found null"},
      {R"({"s":"Begin","top":"/w"})", "missing field \"op\""},
      {R"({"s":"Begin","op":1})", "missing field \"top\""},
      {R"({"s":"Applied"})", "missing field \"after\""},
      {R"({"s":"MadeDir","full":null})", "\"full\": expected a string, found null"},
      {R"({"s":"Renamed","from":"a","to":"b","to":"b"})", "duplicate field \"to\""},
      {R"({"s":"Index","undo":"x"} {})", "trailing characters"},
      {R"(["MadeDir","x"])", "expected internally tagged enum Step at line 1, column 1"},
      {R"("MadeDir")", "expected internally tagged enum Step"},
      {R"({"s":"MadeDir","full":"x")", "at line 1"},  // cut short
      {"", "at line 1"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_journal_step_json(c.text), FailsContaining(c.error)) << c.text;
}

// The three lines carry no line feed, so that each case can end, cut or join them as it needs.
constexpr const char* kBegin = R"({"s":"Begin","op":{"kind":"undo"},"top":"/w","plan":["a"]})";
constexpr const char* kMade = R"({"s":"MadeDir","full":"/w/d"})";
constexpr const char* kApplied = R"({"s":"Applied","after":null})";

TEST(RestoreJournal, ReadingAJournalStopsAtTheFirstBadLine) {
  struct Case {
    std::string text;
    // The number of steps read before the first line that does not read.
    std::size_t steps;
    // True when something other than blanks follows the line at which reading stopped. It tells
    // damage in the middle of a journal from an end that was merely cut off.
    bool non_blank_after;
  };
  // Puts a line feed after each part, the last one included. The parts are std::string so that
  // they can contain NUL bytes.
  auto lines = [](std::initializer_list<std::string> parts) {
    std::string text;
    for (const auto& part : parts)
      text += part + "\n";
    return text;
  };
  // Reading does not resume after a bad line: with kBegin, the first 12 characters of kMade and
  // then two good lines, the result is one step, and the good lines only set non_blank_after. NUL
  // bytes and the em space U+2003 count as blank, so a cut line followed by nothing else still
  // looks like a cut end.
  const Case cases[] = {
      {lines({kBegin, kMade, kApplied}), 3, false},
      {std::string(kBegin) + "\n" + kMade + "\n" + kApplied, 3, false},  // no final line feed
      {std::string(kBegin) + "\r\n" + kMade + "\r\n", 2, false},
      {lines({kBegin, std::string(kMade).substr(0, 12), kMade, kApplied}), 1, true},  // cut in its middle
      {lines({kBegin, "plain words", kMade, kMade}), 1, true},
      {lines({kBegin, R"({"s":"Unknown"})", kMade}), 1, true},
      {lines({kBegin, std::string(kMade).substr(0, 12), std::string("\0\0 \t", 4), "\xe2\x80\x83", ""}), 1,
       false},
      {std::string(kBegin) + "\n" + std::string(kMade).substr(0, 9), 1, false},  // the last line cut
      {"", 0, false},
      {"\n\n", 0, false},
      {std::string("\xff") + kBegin + "\n" + kMade + "\n", 0, true},  // U+FFFD spoils the first line
  };
  for (const auto& c : cases) {
    auto journal = read_journal_steps(c.text);
    EXPECT_THAT(journal.steps, SizeIs(c.steps)) << c.text;
    EXPECT_EQ(journal.non_blank_after, c.non_blank_after) << c.text;
  }
}

TEST(RestoreJournal, TheFirstBeginGivesTheRestore) {
  // A MadeDir before the Begin does not hide it, and the second Begin, with op 2 and another top,
  // is passed over in favour of the first.
  auto journal = read_journal_steps(std::string(kMade) + "\n" + kBegin + "\n" +
                                    R"({"s":"Begin","op":2,"top":"/other"})" + "\n");
  ASSERT_THAT(journal.steps, SizeIs(3));
  const auto* begin = journal_begin(journal.steps);
  // A null pointer stands for a journal without a Begin, so it is ruled out before the members are
  // read.
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(begin->top, "/w");
  EXPECT_EQ(begin->op.dump(), R"({"kind":"undo"})");
  EXPECT_EQ(journal_begin(read_journal_steps(std::string(kMade) + "\n").steps), nullptr);
}

}  // namespace
}  // namespace lumo::records
