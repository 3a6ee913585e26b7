/*
 * Checks two helpers over snapshot lists: one adds up the files listed for a given turn, the other
 * gives the index of the first path that needs quoting.
 */
#include "records/SnapshotLists.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using ojson = nlohmann::ordered_json;

TEST(SnapshotLists, CountTurnFilesTakesOnlyIntegerTurnNumbers) {
  std::vector<ojson> entries;
  for (const char* text : {
           R"({"kind":"files","n":1,"files":["a","b","c"]})",
           R"({"kind":"files","n":1.0,"files":["x"]})",
           R"({"kind":"files","n":"1","files":["x"]})",
           R"({"kind":"files","n":2,"files":["x"]})",
           R"({"kind":"files","n":-1,"files":["x"]})",
           R"({"kind":"agent","n":1,"files":["x"]})",
           R"({"kind":"files","n":1})",
           R"({"kind":"files","n":1,"files":"a"})",
           R"({"kind":"files","n":1,"files":[{"p":"d"}]})",
           R"(["kind","files"])",
       })
    entries.push_back(ojson::parse(text));
  // 3 names from the first entry plus 1 object from the ninth make 4, as elements count whatever
  // their type. A missing or non-array "files" adds 0, and 1.0 or "1" does not match turn 1.
  EXPECT_EQ(count_turn_files(entries, 1), 4u);
  EXPECT_EQ(count_turn_files(entries, 2), 1u);
  EXPECT_EQ(count_turn_files(entries, 3), 0u);
  EXPECT_EQ(count_turn_files({ojson{{"kind", "files"}, {"n", 0}, {"files", {1, 2}}}}, 0), 2u);  // a signed 0
  // This turn number lies beyond the signed 64-bit range, so the comparison has to be made
  // unsigned.
  EXPECT_EQ(count_turn_files({ojson::parse(R"({"kind":"files","n":18446744073709551615,"files":[1]})")},
                             UINT64_MAX),
            1u);
}

TEST(SnapshotLists, FindPathNeedingQuotes) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::size_t> found;
  };
  // Empty paths are passed over yet keep their place in the count, so the third path gives index
  // 2.
  const Case cases[] = {
      {{"a", "b\"c", "d"}, std::nullopt},  // a quote inside is fine
      {{"a", "\"quoted", "x\ny"}, 1},     {{"", "a", "dir/x\ny"}, 2},
      {{"", ""}, std::nullopt},           {{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_path_needing_quotes(c.paths), c.found);
}

}  // namespace
}  // namespace lumo::records
