#include "records/RecordReader.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {

struct Part {
  std::string name;
  std::optional<std::uint64_t> at;
  std::vector<std::string> tags{"default"};
  bool operator==(const Part&) const = default;
};

// Members whose own initialisers differ from their type's empty value.
struct Whole {
  std::vector<std::string> tags{"default"};
  std::optional<Part> part = Part{"initial", 1, {"initial"}};
  std::string status = "idle";
  Part nested{"initial", 2, {"initial"}};
  std::vector<Part> parts{Part{"initial", 3, {}}};
};

template <>
struct RecordKeys<Part> {
  static constexpr auto fields = std::make_tuple(required("name", &Part::name), key("at", &Part::at),
                                                 key("tags", &Part::tags));
};

template <>
struct RecordKeys<Whole> {
  static constexpr auto fields =
      std::make_tuple(key("tags", &Whole::tags), key("part", &Whole::part), key("status", &Whole::status),
                      key("nested", &Whole::nested), key("parts", &Whole::parts));
};

namespace {

using ::testing::ElementsAre;

// Lists, optionals and records are read in place; what a member held before never leaks into
// what was read: a read value is the one the text gives over the type's own defaults.
TEST(RecordReaderInPlace, ReadValuesReplaceMemberDefaultsWhole) {
  ASSIGN_OR_FAIL(auto whole, read_json<Whole>(R"({
    "tags": ["a"], "part": {"name": "p"}, "status": "s", "nested": {"name": "n"},
    "parts": [{"name": "x", "tags": []}, {"name": "y", "at": 5}]
  })"));
  EXPECT_THAT(whole.tags, ElementsAre("a"));
  EXPECT_EQ(whole.part, (Part{"p", std::nullopt, {"default"}}));
  EXPECT_EQ(whole.status, "s");
  EXPECT_EQ(whole.nested, (Part{"n", std::nullopt, {"default"}}));
  EXPECT_THAT(whole.parts, ElementsAre(Part{"x", std::nullopt, {}}, Part{"y", 5, {"default"}}));

  ASSIGN_OR_FAIL(auto untouched, read_json<Whole>(R"({"part": null})"));
  EXPECT_THAT(untouched.tags, ElementsAre("default"));
  EXPECT_EQ(untouched.part, std::nullopt);
  EXPECT_EQ(untouched.nested, (Part{"initial", 2, {"initial"}}));
  EXPECT_EQ(untouched.parts.size(), 1u);
}

}  // namespace
}  // namespace lumo::records
