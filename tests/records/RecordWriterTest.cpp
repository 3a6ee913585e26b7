/*
 * Writes records through the same kind of RecordKeys table that read_json uses, and checks which
 * members are left out and that the text reads back. Besides its keys, a table here carries a name
 * for use in length errors, array_form, which lets the record be read from a JSON array by
 * position, and optionally an after_read hook that adjusts the record once it is read. Markers
 * such as if_set and never_written restrict writing; a key that is never written can still be
 * read.
 */
#include "records/RecordWriter.h"

#include "Matchers.h"
#include "records/RecordReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {

struct Stamp {
  std::uint64_t before = 0;
  std::optional<std::uint64_t> after;
  bool operator==(const Stamp&) const = default;
};

struct Row {
  std::string id;
  std::optional<std::string> model;
  std::optional<std::string> note;
  bool hidden = false;
  bool archived = false;
  std::vector<std::string> ids;
  std::optional<Stamp> stamp;
  double cost = 0;
  std::string secret;
  std::uint64_t at = 0;
  bool operator==(const Row&) const = default;
};

template <>
struct RecordKeys<Stamp> {
  static constexpr std::string_view name = "Stamp";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(required("before", &Stamp::before), key("after", &Stamp::after));
};

template <>
struct RecordKeys<Row> {
  // Differs from the type's own name, so an error that says Entry proves that the name is taken
  // from here.
  static constexpr std::string_view name = "Entry";
  static constexpr bool array_form = true;
  // This order is both the order of the written members and the position of each value in the
  // array form, so a key put in the middle would shift the values after it. An unset model has no
  // marker and is written as null, while an unset note is left out.
  static constexpr auto fields = std::make_tuple(
      required("id", &Row::id), key("model", &Row::model), key("note", &Row::note).if_set(),
      key("hidden", &Row::hidden), key("archived", &Row::archived).if_true(),
      key("ids", &Row::ids).if_not_empty(), key("stamp", &Row::stamp).if_set(), key("cost", &Row::cost),
      key("secret", &Row::secret).never_written(), required("at", &Row::at));
  // Tests that model is set before looking into it, so an absent model stays absent.
  static void after_read(Row& e) {
    if (e.model && e.model->starts_with("old-")) e.model = "new";
  }
};

namespace {

using lumo::testing::FailsWith;

TEST(RecordWriter, OmissionsFollowTheKeyTable) {
  Row bare{.id = "a", .at = 5};
  // hidden appears although it is false, since only archived carries if_true. A cost of 0 is
  // written as 0.0.
  EXPECT_EQ(to_json_text(bare), R"({"id":"a","model":null,"hidden":false,"cost":0.0,"at":5})");

  Row full{.id = "a", .model = "m", .note = "n", .hidden = true, .archived = true, .ids = {"x"},
             .stamp = Stamp{1, std::nullopt}, .cost = 3, .secret = "s", .at = 5};
  EXPECT_EQ(to_json_text(full, JsonStyle::Pretty), R"({
  "id": "a",
  "model": "m",
  "note": "n",
  "hidden": true,
  "archived": true,
  "ids": [
    "x"
  ],
  "stamp": {
    "before": 1,
    "after": null
  },
  "cost": 3.0,
  "at": 5
})");
}

TEST(RecordWriter, RoundTripsThroughTheReader) {
  // secret stays empty here: it is never written, so a set value would be lost and the records
  // would differ.
  Row full{.id = "a", .model = "m", .note = "n", .hidden = true, .archived = true, .ids = {"x", "y"},
             .stamp = Stamp{1, 2}, .cost = 0.1, .at = 5};
  auto read = read_json<Row>(to_json_text(full));
  EXPECT_THAT(read, lumo::testing::HasValue(full));
}

TEST(RecordReader, ArrayFormAndAfterRead) {
  ASSIGN_OR_FAIL(auto entry, read_json<Row>(R"(["a", "old-1", null, true, false, [], [7, 8], 1.5, "s", 9])"));
  EXPECT_EQ(entry.model, "new");  // the fix-up runs for both forms
  EXPECT_EQ(entry.stamp, (Stamp{7, 8}));
  EXPECT_EQ(entry.secret, "s");
  EXPECT_EQ(entry.at, 9u);
  ASSIGN_OR_FAIL(auto stamp, read_json<Stamp>("[3]"));  // left off after the last required value
  EXPECT_EQ(stamp, (Stamp{3, std::nullopt}));

  // The last required key of Row is also its last position, so a shorter array cannot do. Stamp
  // requires only its first value and therefore accepts one or two elements, but not none or four.
  EXPECT_THAT(read_json<Row>(R"(["a", null])"),
              FailsWith("invalid length 2, expected struct Entry with 10 elements at line 1, column 11"));
  EXPECT_THAT(read_json<Stamp>("[1, 2, 3, 4]"),
              FailsWith("invalid length 4, expected struct Stamp with 2 elements at line 1, column 12"));
  EXPECT_THAT(read_json<Stamp>("[]"), FailsWith("invalid length 0, expected struct Stamp with 2 elements at line 1, column 2"));
  EXPECT_THAT(read_json<Stamp>(R"(["1"])"), FailsWith("\"before\": expected an unsigned 64-bit integer, found a string at line 1, column 4"));
}

}  // namespace
}  // namespace lumo::records
