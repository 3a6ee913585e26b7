/*
 * Checks that JsonValue copies deeply, becomes null when moved from, and keeps object members in
 * input order when read and written.
 */
#include "records/JsonValue.h"

#include "Matchers.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

TEST(JsonValue, CopiesAreIndependentAndAMovedFromValueIsNull) {
  // The key "z" precedes "a" so that a sorting container would change the dumped text.
  JsonValue a(nlohmann::ordered_json::parse(R"({"z":1,"a":[true,null]})"));
  JsonValue b = a;
  EXPECT_EQ(a, b);
  b = JsonValue(nlohmann::ordered_json(2));
  EXPECT_EQ(a.dump(), R"({"z":1,"a":[true,null]})");
  JsonValue c = std::move(a);
  EXPECT_EQ(c.dump(), R"({"z":1,"a":[true,null]})");
  EXPECT_TRUE(
      a.get().is_null());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
  // Assigning to the moved-from object must make it fully usable again.
  a = c;
  EXPECT_EQ(a, c);
  EXPECT_EQ(JsonValue().dump(), "null");
}

TEST(JsonValue, ReadAndWrittenInMemberOrder) {
  ASSIGN_OR_FAIL(auto value, read_json<JsonValue>(R"( {"b": [1, 2.5, "x"], "a": {"c": null}} )"));
  EXPECT_EQ(to_json_text(value), R"({"b":[1,2.5,"x"],"a":{"c":null}})");
  EXPECT_FALSE(read_json<JsonValue>("{\"a\": }").has_value());
}

}  // namespace
}  // namespace lumo::records
