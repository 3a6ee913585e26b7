/*
 * Pins the exact compact JSON of write_folder_entries_json: "[]" for an empty list, otherwise one
 * object per entry in input order, with quotes in names and paths escaped.
 */
#include "records/FolderEntries.h"

#include <gtest/gtest.h>

namespace lumo::records {
namespace {

TEST(FolderEntries, CompactArrayInTheGivenOrder) {
  EXPECT_EQ(write_folder_entries_json({}), "[]");
  EXPECT_EQ(write_folder_entries_json(
                {{"src", "src", true, false}, {"a \"b\".log", "src/a \"b\".log", false, true}}),
            R"([{"name":"src","path":"src","dir":true,"ignored":false},)"
            R"({"name":"a \"b\".log","path":"src/a \"b\".log","dir":false,"ignored":true}])");
}

}  // namespace
}  // namespace lumo::records
