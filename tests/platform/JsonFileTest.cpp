/*
 * Runs read_json_file and update_json_file on real files in a temporary folder and checks the
 * results, the names left in the folder and the bytes on disk. The fake clock fixes the suffix of
 * a file that is set aside, and the log shows whether that was reported. Together the tests hold
 * one rule: content that can't be used is moved or left alone, but not lost.
 */
#include "platform/JsonFile.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::IsOk;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using nlohmann::ordered_json;
using ::testing::ElementsAre;

TEST(JsonFile, UnparsableFilesAreSetAsideOnce) {
  struct Case {
    const char* content;
    JsonShape shape;
  };
  const Case cases[] = {
      {"{\"a\": 1", JsonShape::Object},          // cut off
      {"[1, 2]", JsonShape::Object},             // parses, but is not the shape the file holds
      {"{\"a\": \"\xff\"}", JsonShape::Object},  // not UTF-8
      {"{}", JsonShape::Array},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeClock clock(1'700'000'123'456);
    CaptureLogger log;
    write_text(dir / "list.json", c.content);
    auto read = read_json_file(dir / "list.json", c.shape, clock, log);
    ASSERT_THAT(read, IsOk());
    // A file set aside is no error: the read succeeds with nullopt, just as for a missing file.
    EXPECT_EQ(*read, std::nullopt);
    // The suffix is the clock's time in milliseconds. list.json itself is gone, and the lock file
    // stays behind.
    EXPECT_THAT(list_names(dir.path()), ElementsAre("list.json.bad-1700000123456", "list.json.lock"))
        << c.content;
    EXPECT_EQ(read_text(dir / "list.json.bad-1700000123456"), c.content);
    EXPECT_EQ(log.lines().size(), 1u);
  }
}

TEST(JsonFile, MissingAndBlankFilesReadAsMissingAndStay) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  write_text(dir / "blank.json", " \n");
  EXPECT_EQ(read_json_file(dir / "missing.json", JsonShape::Object, clock, log),
            Result<std::optional<ordered_json>>());
  EXPECT_EQ(read_json_file(dir / "blank.json", JsonShape::Object, clock, log),
            Result<std::optional<ordered_json>>());
  // Reading these two left no lock file and set nothing aside.
  EXPECT_THAT(list_names(dir.path()), ElementsAre("blank.json"));
  EXPECT_TRUE(log.lines().empty());
}

TEST(JsonFile, UnreadableFileIsAnErrorAndNeverOverwritten) {
  TempDir dir;
  // A folder where the file should be makes the read fail even for root, whom file permissions
  // wouldn't stop.
  std::filesystem::create_directories(dir / "x.json" / "inside");
  FakeClock clock;
  CaptureLogger log;
  EXPECT_FALSE(read_json_file(dir / "x.json", JsonShape::Object, clock, log));
  // The change itself succeeds, so the failure can come only from the file.
  auto updated = update_json_file(
      dir / "x.json", JsonShape::Object, [](ordered_json&) -> Result<void> { return {}; }, clock, log);
  EXPECT_FALSE(updated);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x.json" / "inside"));
}

TEST(JsonFile, UpdateKeepsOrderAndWritesPretty) {
  TempDir dir;
  write_text(dir / "c.json", R"({"a": 1, "b": [], "c": {"d": "é"}})");
  FakeClock clock;
  CaptureLogger log;
  ASSERT_THAT(update_json_file(
                  dir / "c.json", JsonShape::Object,
                  [](ordered_json& v) -> Result<void> {
                    // An existing key keeps its place when its value changes, and a new key goes
                    // to the end. A null is written out, not dropped.
                    v["b"] = 2;
                    v["e"] = nullptr;
                    return {};
                  },
                  clock, log),
              IsOk());
  // Two spaces of indent, é unescaped and no newline at the end.
  EXPECT_EQ(read_text(dir / "c.json"),
            "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": {\n    \"d\": \"é\"\n  },\n  \"e\": null\n}");
}

TEST(JsonFile, FailedChangeOrSerialisationLeavesTheFile) {
  TempDir dir;
  write_text(dir / "c.json", R"({"a": 1})");
  FakeClock clock;
  CaptureLogger log;
  auto refused = update_json_file(
      dir / "c.json", JsonShape::Object,
      [](ordered_json& v) -> Result<void> {
        // Edits the value before refusing, to show that a half-made change doesn't reach the disk.
        v["a"] = 2;
        return Error("no");
      },
      clock, log);
  EXPECT_THAT(refused, lumo::testing::FailsWith("no"));
  auto unserialisable = update_json_file(
      dir / "c.json", JsonShape::Object,
      [](ordered_json& v) -> Result<void> {
        // nlohmann's dump throws on invalid UTF-8 by default; the caller must get an error instead
        // of the exception.
        v["a"] = "\xff";  // not UTF-8
        return {};
      },
      clock, log);
  EXPECT_FALSE(unserialisable);
  // Still the one-line original: neither attempt so much as reformatted it.
  EXPECT_EQ(read_text(dir / "c.json"), R"({"a": 1})");
}

TEST(JsonFile, UpdateOfAnUnparsableFileSetsItAsideFirst) {
  TempDir dir;
  FakeClock clock(5000);
  CaptureLogger log;
  write_text(dir / "c.json", "{\"keep\": ");
  ASSERT_THAT(update_json_file(
                  dir / "c.json", JsonShape::Array,
                  [](ordered_json& v) -> Result<void> {
                    v.push_back(1);
                    return {};
                  },
                  clock, log),
              IsOk());
  // Nothing of the old content is carried over: the change began with no elements, so the 1 stands
  // alone.
  EXPECT_EQ(read_text(dir / "c.json"), "[\n  1\n]");
  EXPECT_EQ(read_text(dir / "c.json.bad-5000"), "{\"keep\": ");
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace lumo::platform
