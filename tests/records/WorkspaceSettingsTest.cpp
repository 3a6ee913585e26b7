/*
 * Feeds settings texts in TOML and setup records in JSON to their parsers and compares the whole
 * result or the error. Both parsers take a keyed form and a positional array form, and one wrong
 * value refuses the whole text. The functions above the parsers turn a refusal into usable values:
 * plain defaults and a log line for settings, a fallback listing ".env*" for the setup record.
 */
#include "records/WorkspaceSettings.h"

#include "CaptureLogger.h"
#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(WorkspaceSettings, ReadsTheTwoTablesAndSkipsUnknownKeys) {
  // TOML drops the newline right after the opening triple quotes, so run reads as "npm run dev"
  // with no blank line first. The single-quoted archive is a literal string, which keeps its inner
  // double quotes.
  ASSIGN_OR_FAIL(auto settings, parse_workspace_settings_toml(R"(
top = 1
[scripts]
setup = "npm ci"
archive = 'rm -rf "tmp"'
run = """
npm run dev"""
shell = ["unknown", 2]

[include]
files = [".env", "config/*.local"]
extra = { a = 1 }
)"));
  EXPECT_EQ(settings.scripts, (WsScripts{"npm ci", "rm -rf \"tmp\"", "npm run dev"}));
  EXPECT_THAT(settings.include.files, ElementsAre(".env", "config/*.local"));
}

TEST(WorkspaceSettings, TablesAndKeysMayBeMissing) {
  struct Case {
    const char* text;
    WsSettings expected;
  };
  // In the array form of include, the outer array stands for the table and its one element is the
  // file list, hence the double brackets. An empty outer array leaves the list empty.
  const Case cases[] = {
      {"", {}},
      {"# nothing here\n", {}},
      {"[include]\nfiles = [\"*.pem\"]\n", {{}, {{"*.pem"}}}},
      {"[scripts]\nrun = \"make\"\n", {{std::nullopt, std::nullopt, "make"}, {}}},
      {"scripts.setup = \"a\"\n", {{"a", std::nullopt, std::nullopt}, {}}},  // a dotted key is the same table
      {"[include]\n", {}},
      // The array forms: scripts in the order setup, archive, run; include as one list.
      {"scripts = [\"a\", \"b\"]\n", {{"a", "b", std::nullopt}, {}}},
      {"scripts = []\ninclude = []\n", {}},
      {"include = [[\"x\", \"y\"]]\n", {{}, {{"x", "y"}}}},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_workspace_settings_toml(c.text), HasValue(c.expected)) << c.text;
}

TEST(WorkspaceSettings, WrongShapesRefuseTheWholeFile) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Positions count from 1 and point at the offending value: in "setup = 5" the 5 is the ninth
  // character, so column 9. Array elements are still reported by key, so the 1 in "scripts = [1]"
  // is "scripts.setup". For a wrong number of elements the position is that of the opening
  // bracket.
  const Case cases[] = {
      {"[scripts]\nsetup = 5\n[include]\nfiles = [\"a\"]\n",
       "\"scripts.setup\": expected a string, found an integer at line 2, column 9"},
      {"[scripts]\nrun = true\n", "\"scripts.run\": expected a string, found a boolean at line 2, column 7"},
      {"scripts = \"npm ci\"\n", "\"scripts\": expected a table, found a string at line 1, column 11"},
      {"scripts = [\"a\", \"b\", \"c\", \"d\"]\n",
       "invalid length 4, expected struct WsScripts with 3 elements at line 1, column 11"},
      {"scripts = [1]\n", "\"scripts.setup\": expected a string, found an integer at line 1, column 12"},
      {"[include]\nfiles = \"*.env\"\n",
       "\"include.files\": expected an array of strings, found a string at line 2, column 9"},
      {"[include]\nfiles = [\"a\", 1]\n",
       "\"include.files\": expected a string, found an integer at line 2, column 15"},
      {"include = [[\"a\"], [\"b\"]]\n",
       "invalid length 2, expected struct WsInclude with 1 element at line 1, column 11"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_workspace_settings_toml(c.text), FailsWith(c.error)) << c.text;
}

TEST(WorkspaceSettings, InvalidTomlAndRepeatedKeysRefuseTheFile) {
  // In order: a repeated key, a repeated table, a key with no value, an unclosed header, and a
  // byte that UTF-8 never allows.
  for (const char* text : {"[scripts]\nsetup = \"a\"\nsetup = \"b\"\n", "[scripts]\n[scripts]\n",
                           "setup = \n", "[include\n", "a = \"\xff\"\n"}) {
    auto settings = parse_workspace_settings_toml(text);
    // Stops here on success, since the next check reads an error that is there only on failure.
    ASSERT_FALSE(settings.has_value()) << text;
    EXPECT_THAT(settings.error().message(), HasSubstr(" at line ")) << text;
  }
}

TEST(WorkspaceSettings, AFileThatDoesNotReadGivesTheDefaultsAndOneLogLine) {
  CaptureLogger log;
  auto settings = workspace_settings_or_defaults("[scripts]\nsetup = 5\n[include]\nfiles = [\"a\"]\n",
                                                 "/p/.lumo/settings.toml", log);
  // The include table in this text is fine on its own, yet its "a" is not kept: the defaults
  // replace the whole file, not just the bad key.
  EXPECT_EQ(settings, WsSettings{});
  EXPECT_THAT(log.lines(),
              ElementsAre("[lumo] /p/.lumo/settings.toml: \"scripts.setup\": expected a string, found "
                          "an integer at line 2, column 9"));

  // A second logger, so the line logged for the refused file can't count against the texts that
  // read.
  CaptureLogger quiet;
  EXPECT_EQ(workspace_settings_or_defaults("", "/p/.lumo/settings.toml", quiet), WsSettings{});
  EXPECT_EQ(workspace_settings_or_defaults("[include]\nfiles = [\"a\"]", "x", quiet).include.files,
            std::vector<std::string>{"a"});
  EXPECT_THAT(quiet.lines(), IsEmpty());
}

TEST(WsSetup, WrittenWithAllThreeKeys) {
  EXPECT_EQ(write_setup_json({}), "{\n  \"script\": \"\",\n  \"files\": [],\n  \"run\": \"\"\n}");
  WsSetup full{"./setup.sh", {".env*", "certs/"}, "npm start"};
  EXPECT_EQ(write_setup_json(full), R"({
  "script": "./setup.sh",
  "files": [
    ".env*",
    "certs/"
  ],
  "run": "npm start"
})");
  EXPECT_THAT(parse_setup_json(write_setup_json(full)), HasValue(full));
}

TEST(WsSetup, Reading) {
  struct Case {
    const char* text;
    std::optional<WsSetup> expected;  // nullopt: refused
  };
  // A key may be missing but not null, and a repeated key is refused even when both values agree.
  // An array may stop early, the rest taking defaults, but a fourth element is refused. Whitespace
  // may follow the value; a second value may not.
  const Case cases[] = {
      {"{}", WsSetup{}},  // files empty, not the ".env*" fallback
      {R"({"run": "make", "other": {"x": [null]}})", WsSetup{"", {}, "make"}},
      {R"(["s", ["f"], "r"])", WsSetup{"s", {"f"}, "r"}},
      {R"(["s"])", WsSetup{"s", {}, ""}},
      {"{} \n", WsSetup{}},
      {R"(["s", [], "r", "x"])", std::nullopt},
      {R"({"script": null})", std::nullopt},
      {R"({"files": null})", std::nullopt},
      {R"({"files": "a"})", std::nullopt},
      {R"({"files": [1]})", std::nullopt},
      {R"({"run": 1})", std::nullopt},
      {R"({"run": "a", "run": "a"})", std::nullopt},
      {R"({"script": "a")", std::nullopt},
      {"{} {}", std::nullopt},
      {"\"a\"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto setup = parse_setup_json(c.text);
    if (c.expected)
      EXPECT_THAT(setup, HasValue(*c.expected)) << c.text;
    else
      EXPECT_FALSE(setup.has_value()) << c.text;
  }
  // Column 18 is the closing quote of the second "run": the first key spans columns 2 to 6, the
  // second 14 to 18.
  EXPECT_THAT(parse_setup_json(R"({"run": "a", "run": "a"})"),
              FailsWith("duplicate field \"run\" at line 1, column 18"));
}

TEST(WsSetup, FallbackOnlyWhenTheRecordCannotBeHad) {
  // A record that reads but names no files, such as "{}", means an empty list and must not be
  // given the ".env*" of this fallback.
  const WsSetup fallback{"", {".env*"}, ""};
  EXPECT_EQ(setup_or_fallback(std::nullopt), fallback);
  EXPECT_EQ(setup_or_fallback("{\"files\": null}"), fallback);
  EXPECT_EQ(setup_or_fallback("not json"), fallback);
  EXPECT_EQ(setup_or_fallback("{}"), WsSetup{});
}

}  // namespace
}  // namespace lumo::records
