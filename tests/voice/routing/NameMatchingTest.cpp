// Spoken forms, name words and the score of a spoken phrase against a project name, with the
// examples users actually say.
#include "voice/routing/NameMatching.h"

#include "voice/live/ProjectCandidates.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace lumo::voice::routing {
namespace {

TEST(NameMatchingTest, SpokenForms) {
  const struct {
    std::string_view said;
    std::string_view normal;
  } cases[] = {
      {"main dot py", "main.py"},
      {"count dot pie", "count.py"},
      {"Count Dot Pie", "count.py"},
      {"src slash main dot rs", "src/main.rs"},
      {"foo under score bar", "foo_bar"},
      {"foo underscore bar", "foo_bar"},
      {"user dash store dot ts", "user-store.ts"},
      {"dot env", ".env"},
      {"hello . world", "hello.world"},
      {"read me", "readme"},
      // The .md pair takes the blank after "me" before the read me pair comes.
      {"read me dot md", "read me.md"},
      {"", ""},
      {"  \t ", ""},
      {"open the main dot py file", "open main.py"},
      {"the function named get user", "get user"},
      {"my file dot py", "file.py"},
      {"the file", "the file"},  // only filler words: kept
      {"The", "the"},
      {"  lots   of\tspace ", "lots of space"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_spoken_forms(c.said), c.normal) << c.said;
}

TEST(NameMatchingTest, NameWords) {
  const struct {
    std::string_view name;
    std::string_view words;
  } cases[] = {
      {"getUserHandler", "get user handler"},
      {"XMLParser", "xmlparser"},
      {"parseXMLResponse", "parse xmlresponse"},
      {"item2Name", "item2 name"},
      {"fooBar2Baz", "foo bar2 baz"},
      {"snake_case_name", "snake case name"},
      {"src/api/user-store.ts", "src api user store ts"},
      {"  __a__  ", "a"},
      // A capital outside A to Z starts a word after a lowercase letter but keeps its case.
      {"straßeÄnderung", "straße Änderung"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_name_words(c.name), c.words) << c.name;
}

std::uint32_t score(std::string_view said, std::string_view candidate) {
  const std::string spoken = normalize_spoken_forms(said);
  return name_match_score(spoken, normalize_name_words(spoken), candidate);
}

TEST(NameMatchingTest, Scores) {
  const struct {
    std::string_view said;
    std::string_view candidate;
    std::uint32_t score;
  } cases[] = {
      {"main dot py", "src/main.py", 100},
      {"get user handler", "getUserHandler", 100},
      {"the get user handler", "getUserHandler", 100},
      {"main", "src/main.py", 95},
      {"user store", "src/api/user-store.ts", 95},
      {"handler", "getUserHandler", 85},
      {"config", "app.config.ts", 85},
      {"getuserhandlr", "getUserHandler", 65},
      {"user handler get", "getUserHandler", 70},
      {"fetch user handler", "getUserHandler", 67},
      {"open get user handler", "getUserHandler", 61},
      {"get users", "getUserHandler", 40},
      {"user", "src/users.ts", 27},
      // Plurals and near misses of a file name stay above the lookup's 60.
      {"counts dot pie", "count.py", 71},
      {"cont dot pie", "count.py", 70},
      // A short phrase is tested for containment only when it is most of the name.
      {"app", "app.ts", 95},
      {"cfg", "cfgs", 85},
      {"app", "application.ts", 17},
      {"ab", "ab.c", 95},
      {"", "", 100},
  };
  for (const auto& c : cases) EXPECT_EQ(score(c.said, c.candidate), c.score) << c.said << " / " << c.candidate;
}

// The lookup's faster form agrees with the full score wherever the score reaches its floor.
TEST(NameMatchingTest, ScoreWithAFloorAgreesAboveIt) {
  std::mt19937 random(7);
  const std::string letters = "abcdeu_ .Ä";
  auto word = [&] {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      const std::size_t at = random() % 10;
      text += at == 9 ? std::string("Ä") : std::string(1, letters[at]);
    }
    return text;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string said = word();
    const std::string candidate = word();
    const SpokenForms phrase = spoken_forms(said);
    // The same phrase without its bit pattern takes the plain distance.
    SpokenForms plain = phrase;
    plain.pattern.reset();
    const CandidateForms forms = candidate_forms(candidate);
    const std::uint32_t full = name_match_score(phrase, forms);
    EXPECT_EQ(name_match_score(plain, forms), full) << said << " / " << candidate;
    for (std::uint32_t floor : {0u, 40u, 60u, 75u}) {
      // With its bit pattern and, as a phrase too long for one takes it, with the bounded distance.
      for (const SpokenForms* forms_said : {&phrase, static_cast<const SpokenForms*>(&plain)}) {
        const std::uint32_t quick = name_match_score_at_least(*forms_said, forms, floor);
        if (full >= floor) EXPECT_EQ(quick, full) << said << " / " << candidate << " at " << floor;
        else EXPECT_LT(quick, floor) << said << " / " << candidate << " at " << floor;
      }
    }
    // The closeness figure is the program's one edit distance.
    const std::size_t d = live::char_edit_distance(phrase.words, forms.words);
    const std::size_t longest = std::max<std::size_t>({phrase.words.size(), forms.words.size(), 1});
    const std::size_t m = std::min<std::size_t>(d * 100 / longest, 100);
    EXPECT_GE(full, (800 - 8 * m) / 10) << said << " / " << candidate;
  }
}

}  // namespace
}  // namespace lumo::voice::routing
