/*
 * Runs patterns through compile and then search, search_all, is_match or replace_all, mostly from
 * tables of rows that pair an input with its exact result. Positions are byte offsets into a UTF-8
 * subject with the end exclusive, so a two-byte character widens a span by two. A match holds
 * offsets rather than text, which is why its text accessor is handed the subject again.
 */
#include "base/Regex.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::base {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

// Reduces each match to the span of group 0, the whole match. Group 0 is dereferenced unchecked
// because it takes part in every match, unlike the numbered groups.
std::vector<Span> spans_of(const std::vector<Regex::Match>& matches) {
  std::vector<Span> spans;
  for (const auto& match : matches)
    spans.emplace_back(match.groups[0]->begin, match.groups[0]->end);
  return spans;
}

TEST(Regex, CompileErrorsNameTheCauseAndOffset) {
  struct Row {
    std::string pattern;
    std::string message;
  };
  // Offsets count pattern bytes from zero. In "a(b" offset 3 is the end of the pattern, where the
  // parenthesis is still open; in "[z-a]" it is the "a" that closes the reversed range; in the
  // last row offset 1 is the lone lead byte.
  const Row rows[] = {
      {"a(b", "The regular expression does not compile: missing closing parenthesis at offset 3."},
      {"[z-a]",
       "The regular expression does not compile: range out of order in character class at offset 3."},
      // \C could end a match inside a character, so it is refused.
      {"a\\C",
       "The regular expression does not compile: using \\C is disabled by the application at offset 3."},
      {"a\xC3", "The regular expression does not compile: UTF-8 error: 1 byte missing at end at offset 1."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_THAT(Regex::compile(row.pattern), testing::FailsWith(row.message));
  }
}

TEST(Regex, MatchesUnicodeClassesAndCase) {
  struct Row {
    std::string pattern;
    RegexCase case_mode;
    std::string subject;
    std::optional<std::string> match;
  };
  const Row rows[] = {
      {"\\w+", RegexCase::Sensitive, "  caf\u00e9 au", "caf\u00e9"},
      {"\\d+", RegexCase::Sensitive, "x\u0663\u0664y", "\u0663\u0664"},  // Arabic-Indic digits
      {"\\bna\u00efve\\b", RegexCase::Sensitive, "a na\u00efve idea", "na\u00efve"},
      {"^.$", RegexCase::Sensitive, "\U0001F600", "\U0001F600"},  // one character, four bytes
      {"[[:alpha:]]+", RegexCase::Sensitive, "1\u03b1\u03b2\u03b3", "\u03b1\u03b2\u03b3"},
      {"abc", RegexCase::Sensitive, "xAbC", std::nullopt},
      {"abc", RegexCase::Insensitive, "xAbC", "AbC"},
      {"\u00e9t\u00e9", RegexCase::Insensitive, "\u00c9T\u00c9", "\u00c9T\u00c9"},
      {"\u03c3+", RegexCase::Insensitive, "\u03a3\u03c2\u03c3", "\u03a3\u03c2\u03c3"},  // every sigma
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern + " on " + row.subject);
    ASSIGN_OR_FAIL(auto regex, Regex::compile(row.pattern, row.case_mode));
    const auto match = regex.search(row.subject);
    // Fatal on a mismatch, so the row's optional is only dereferenced below when it holds a value.
    ASSERT_EQ(match.has_value(), row.match.has_value());
    if (match) {
      EXPECT_EQ(match->text(row.subject), *row.match);
    }
  }
}

TEST(Regex, CaptureGroups) {
  // The (?:...) group takes no number, so the slots are the whole match plus three captures. The
  // subject has no ".com", which leaves group 3 unset.
  ASSIGN_OR_FAIL(auto regex, Regex::compile("(\\w+)@(\\w+)(?:\\.(com))?"));
  const std::string subject = "mail j\u00f6rg@example now";
  const auto match = regex.search(subject);
  ASSERT_TRUE(match);
  // Every group has a slot, including a trailing one that did not take part.
  ASSERT_EQ(match->groups.size(), 4u);
  EXPECT_EQ(match->text(subject), "j\u00f6rg@example");
  EXPECT_EQ(match->groups[1]->begin, 5u);
  EXPECT_EQ(match->groups[1]->end, 10u);  // byte offsets: "ö" takes two
  EXPECT_EQ(match->text(subject, 2), "example");
  EXPECT_FALSE(match->groups[3]);
  EXPECT_EQ(match->text(subject, 3), "");
  // An index past the last group reads as empty text, just as an unset group does; only the slot
  // itself tells whether a group took part.
  EXPECT_EQ(match->text(subject, 9), "");
}

TEST(Regex, SearchFromAnOffset) {
  ASSIGN_OR_FAIL(auto regex, Regex::compile("\\w"));
  const std::string subject = "\u00e9a b";
  struct Row {
    std::size_t start;
    std::optional<Span> span;
  };
  // Start 1 is inside "é": the search begins at the next character.
  const Row rows[] = {
      {0, Span{0, 2}}, {1, Span{2, 3}}, {3, Span{4, 5}}, {5, std::nullopt}, {6, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    const auto match = regex.search(subject, row.start);
    ASSERT_EQ(match.has_value(), row.span.has_value());
    if (match) {
      EXPECT_EQ(Span(match->groups[0]->begin, match->groups[0]->end), *row.span);
    }
  }
}

TEST(Regex, SearchAllIsNonOverlappingAndStepsOverEmptyMatches) {
  struct Row {
    std::string pattern;
    std::string subject;
    std::vector<Span> spans;
  };
  // For "x*" on "axb": empty at 0 before "a", "x" at 1 to 2, empty at 2 where that match ended,
  // and empty at 3, the end of the subject. "aa" on "aaaaa" leaves the fifth "a" over, since each
  // search resumes where the last match ended.
  const Row rows[] = {
      {"\\d+", "a12b345", {{1, 3}, {4, 7}}},
      {"aa", "aaaaa", {{0, 2}, {2, 4}}},
      {"x*", "axb", {{0, 0}, {1, 2}, {2, 2}, {3, 3}}},
      {"", "\u00e9a", {{0, 0}, {2, 2}, {3, 3}}},  // steps a whole character, never into one
      {"", "", {{0, 0}}},
      {"b", "", {}},
      {"(?=a)", "aa", {{0, 0}, {1, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern + " on " + row.subject);
    ASSIGN_OR_FAIL(auto regex, Regex::compile(row.pattern));
    EXPECT_EQ(spans_of(regex.search_all(row.subject)), row.spans);
  }
}

TEST(Regex, ReplaceAllIsLiteral) {
  struct Row {
    std::string pattern;
    std::string subject;
    std::string replacement;
    std::string expected;
  };
  // Replacements go in byte for byte, so "$1" and "\0" are not group references. Empty matches are
  // replaced too: "x*" matches at 0, 1, 2 and 3 of "abc", giving a dash before each letter and one
  // at the end.
  const Row rows[] = {
      {"\\s+", "a  b\tc\u3000d", "_", "a_b_c_d"},
      {"(\\w+)", "ab cd", "$1\\0${1}", "$1\\0${1} $1\\0${1}"},
      {"x*", "abc", "-", "-a-b-c-"},
      {"", "\u00e9", "|", "|\u00e9|"},
      {"z", "abc", "-", "abc"},
      {"b", "abba", "", "aa"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern + " on " + row.subject);
    ASSIGN_OR_FAIL(auto regex, Regex::compile(row.pattern));
    EXPECT_EQ(regex.replace_all(row.subject, row.replacement), row.expected);
  }
}

TEST(Regex, InvalidUtf8SubjectsNeverMatch) {
  ASSIGN_OR_FAIL(auto regex, Regex::compile("z"));
  const std::string subject = "z\xFFz";
  EXPECT_FALSE(regex.search(subject));
  // Offset 2 is past the bad byte and right on a "z", yet nothing matches: the subject is judged
  // as a whole, not from the start offset on.
  EXPECT_FALSE(regex.search(subject, 2));
  EXPECT_FALSE(regex.is_match(subject));
  EXPECT_TRUE(regex.search_all(subject).empty());
  EXPECT_EQ(regex.replace_all(subject, "b"), subject);
}

// One compiled regex is shared by reference, while each search returns a match of its own. Threads
// use different indents and numbers, so captures mixed up between them would show: thread 2 at
// round 7 searches "  7-2" and must get "7" and "2".
TEST(Regex, OneRegexSearchedFromManyThreads) {
  ASSIGN_OR_FAIL(auto regex, Regex::compile("(\\d+)-(\\d+)"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads
    // still run.
    threads.emplace_back([&regex, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string subject =
            std::string(static_cast<std::size_t>(t), ' ') + std::to_string(i) + "-" + std::to_string(t);
        const auto match = regex.search(subject);
        // Inside the lambda a fatal failure returns from the lambda only, ending this thread's
        // rounds and not the test.
        ASSERT_TRUE(match);
        EXPECT_EQ(match->text(subject, 1), std::to_string(i));
        EXPECT_EQ(match->text(subject, 2), std::to_string(t));
      }
    });
  }
  // Joined before the locals go: the threads still use the regex, and destroying a joinable
  // std::thread terminates the program.
  for (auto& thread : threads)
    thread.join();
}

}  // namespace
}  // namespace lumo::base
