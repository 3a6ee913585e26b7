/*
 * Checks how a project's note, a list of versions kept oldest first, is written, read, loaded and
 * extended. Reading yields either a whole Note or an error. project_note_versions sits above that
 * and turns to an older plain briefing text when there is no readable note. with_note_version
 * takes such a list and returns the extended one, or nothing when there is nothing to add, and it
 * keeps the list within kMaxNoteVersions.
 */
#include "records/ProjectNote.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

TEST(ProjectNote, WrittenIndentedWithNullsForAbsentValues) {
  Note note{{{"A voice app.", std::nullopt, 0, std::nullopt},
             {"A voice app for agents.", "abc123", 1700000000000, "s1"}}};
  EXPECT_EQ(write_project_note_json(note), R"({
  "versions": [
    {
      "text": "A voice app.",
      "commit": null,
      "at": 0,
      "by": null
    },
    {
      "text": "A voice app for agents.",
      "commit": "abc123",
      "at": 1700000000000,
      "by": "s1"
    }
  ]
})");
  // What the writer produces must read back as an equal note, so the parser has to take both the
  // indentation and the explicit nulls.
  EXPECT_THAT(parse_project_note_json(write_project_note_json(note)), HasValue(note));
  EXPECT_EQ(write_project_note_json({}), "{\n  \"versions\": []\n}");
}

TEST(ProjectNote, Reading) {
  struct Case {
    const char* text;
    // Holds either the note to expect or an error whose message has to occur within the one
    // returned.
    Result<Note> expected;
  };
  // In the object form commit and by may be missing or null, and both cases read as nullopt, while
  // text and at must be there. The array form goes by position: ["t",null,1] leaves by absent, but
  // ["t"] stops before at and is refused for its length. One bad version refuses the whole note.
  const Case cases[] = {
      {R"({"versions":[]})", Note{}},
      {R"({"versions":[{"text":"t","at":5}],"other":{"versions":1}})",
       Note{{{"t", std::nullopt, 5, std::nullopt}}}},
      {R"({"versions":[{"text":"t","commit":null,"at":18446744073709551615,"by":null,"x":[]}]})",
       Note{{{"t", std::nullopt, UINT64_MAX, std::nullopt}}}},
      {R"([[["t","c",1,"b"]]])", Note{{{"t", "c", 1, "b"}}}},  // the array forms of both records
      {R"({"versions":[["t",null,1]]})", Note{{{"t", std::nullopt, 1, std::nullopt}}}},
      {"{}", Error("missing field \"versions\"")},
      {"[]", Error("invalid length 0, expected struct Note")},
      {R"([[],1])", Error("invalid length 2, expected struct Note")},
      {R"({"versions":[["t"]]})", Error("invalid length 1, expected struct Version with 4 elements")},
      {R"({"versions":[],"versions":[]})", Error("duplicate field \"versions\"")},
      {R"({"versions":null})", Error("\"versions\": expected an array, found null")},
      {R"({"versions":[{"at":1},{"text":"t"}]})", Error("missing field \"text\"")},
      {R"({"versions":[{}]})", Error("missing field \"text\"")},
      {R"({"versions":[{"text":"t"}]})", Error("missing field \"at\"")},
      {R"({"versions":[{"text":"t","at":-1}]})",
       Error("\"at\": expected an unsigned 64-bit integer, found -1")},
      {R"({"versions":[{"text":"t","at":1.5}]})",
       Error("\"at\": expected an unsigned 64-bit integer, found 1.5")},
      {R"({"versions":[{"text":"t","at":"1"}]})",
       Error("\"at\": expected an unsigned 64-bit integer, found a string")},
      {R"({"versions":[{"text":null,"at":1}]})", Error("\"text\": expected a string, found null")},
      {R"({"versions":[{"text":"t","at":1,"commit":5}]})", Error("\"commit\": expected a string, found 5")},
      {R"({"versions":[{"text":"t","at":1,"by":"a","by":"a"}]})", Error("duplicate field \"by\"")},
      {R"({"versions":[]} x)", Error("trailing characters")},
  };
  for (const auto& c : cases) {
    auto note = parse_project_note_json(c.text);
    if (c.expected)
      EXPECT_THAT(note, HasValue(*c.expected)) << c.text;
    else
      EXPECT_THAT(note, FailsContaining(c.expected.error().message())) << c.text;
  }
}

TEST(ProjectNote, LoadingFallsBackToTheBriefing) {
  const std::string note = R"({"versions":[{"text":"n","at":3}]})";
  // A briefing becomes a single version with its surrounding white space trimmed, the time 0, and
  // neither commit nor by.
  const Version briefing{"Old briefing.", std::nullopt, 0, std::nullopt};
  EXPECT_THAT(project_note_versions(note, " Old briefing.\n"),
              ElementsAre(Version{"n", std::nullopt, 3, std::nullopt}));
  // A note that reads correctly wins even when it is empty, so the briefing does not come back.
  // Only an absent or unreadable note gives way to it: {} lacks versions, and an at of -3 is
  // refused.
  EXPECT_THAT(project_note_versions(R"({"versions":[]})", "Old briefing."), IsEmpty());
  EXPECT_THAT(project_note_versions("{}", "  Old briefing.\r\n"), ElementsAre(briefing));
  EXPECT_THAT(project_note_versions(R"({"versions":[{"text":"n","at":-3}]})", "Old briefing."),
              ElementsAre(briefing));
  EXPECT_THAT(project_note_versions(std::nullopt, "Old briefing."), ElementsAre(briefing));
  // A briefing of nothing but white space counts as none, so no version with an empty text
  // appears.
  EXPECT_THAT(project_note_versions(std::nullopt, " \n\t"), IsEmpty());
  EXPECT_THAT(project_note_versions("not json", std::nullopt), IsEmpty());
}

TEST(ProjectNote, AddingAVersion) {
  // A blank text adds nothing, so the file is not written.
  EXPECT_EQ(with_note_version({}, " \n\t\u3000", "c", 1, "s"), std::nullopt);

  // A first addition after the briefing keeps the briefing as the oldest version.
  auto versions = with_note_version(project_note_versions(std::nullopt, " Old.\n"), "  New note. \n",
                                    std::nullopt, 42, "s1");
  // Both texts are trimmed. The briefing keeps the time 0, while the new version takes the 42 and
  // s1 passed in.
  EXPECT_THAT(versions, Optional(ElementsAre(Version{"Old.", std::nullopt, 0, std::nullopt},
                                             Version{"New note.", std::nullopt, 42, "s1"})));

  // Fills the list exactly to its limit with the texts 1, 2, 3 and so on, so that one more version
  // has to push another out.
  std::vector<Version> full;
  for (std::uint64_t i = 1; i <= kMaxNoteVersions; ++i)
    full.push_back({std::to_string(i), std::nullopt, i, "s"});
  auto added = with_note_version(full, "21", "c", 21, "s");
  // Stops the test here if nothing was returned, since dereferencing an empty optional below would
  // be undefined behaviour.
  ASSERT_TRUE(added.has_value());
  const auto& kept = *added;
  ASSERT_EQ(kept.size(), kMaxNoteVersions);
  // The oldest version, 1, made room for the new one, so 2 is now at the front and the size is
  // unchanged.
  EXPECT_EQ(kept.front().text, "2");
  EXPECT_EQ(kept.back(), (Version{"21", "c", 21, "s"}));
}

}  // namespace
}  // namespace lumo::records
