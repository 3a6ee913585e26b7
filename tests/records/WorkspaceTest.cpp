/*
 * Pins down how a workspace record is read from JSON and written back as pretty text, as a compact
 * response and as a JSON value, which must agree with each other. Many of the tests start from one
 * of two fixtures, a text with only the required keys or a record with every key set, and vary it.
 * Whole written texts are compared character by character, so key order is checked too. The last
 * test covers the response bodies for archiving merged workspaces.
 */
#include "records/Workspace.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;

// The closing brace must stay the last character: tests below drop it with pop_back and append
// further members.
constexpr const char* kRequiredOnly =
    R"({"id":"w1","folder":"/p","name":"fix-it","directory":"/p/.wt/w1","branch":"lumo/fix-it",)"
    R"("base_branch":"main","state":"active","created":1,"updated":2})";

// Sets every optional field, because unset ones can be left out of the written record and
// ArrayForm needs all 19 values.
Workspace full_workspace() {
  Workspace w;
  w.id = "w1";
  w.folder = "/p";
  w.name = "fix-it";
  w.directory = "/p/.wt/w1";
  w.branch = "lumo/fix-it";
  w.base_branch = "main";
  w.base_commit = "abc";
  w.state = "archived";
  w.archive_ref = "refs/lumo/archive/w1";
  w.implicit = false;
  w.created = 1;
  w.updated = 2;
  // z before a shows that key order is kept: ordered_json holds insertion order, where plain
  // nlohmann::json would sort the keys and break the expected text.
  w.git_status = JsonValue(nlohmann::ordered_json::parse(R"({"z":1,"a":{"y":[true,"x"]}})"));
  w.pinned = "left";
  w.pinned_at = 3;
  // The largest value an unsigned 16-bit integer holds; the Reading test has 65536 refused.
  w.port_base = 65535;
  w.merged = Merged{7, "def", true};
  w.branch_prefix = "me/";
  w.naming = true;
  return w;
}

TEST(Workspace, RequiredKeysOnlyReadAndWriteBack) {
  ASSIGN_OR_FAIL(auto w, parse_workspace_json(kRequiredOnly));
  EXPECT_FALSE(w.implicit);
  EXPECT_FALSE(w.naming);
  EXPECT_FALSE(w.git_status.has_value());
  EXPECT_EQ(w.base_commit, std::nullopt);
  EXPECT_EQ(w.merged, std::nullopt);
  EXPECT_EQ(w.port_base, std::nullopt);
  // This is not the input again: base_commit, archive_ref and implicit were absent and are written
  // as null, null and false, while the seven keys that can follow "updated" are left out when
  // unset.
  EXPECT_EQ(workspace_response(w),
            R"({"id":"w1","folder":"/p","name":"fix-it","directory":"/p/.wt/w1","branch":"lumo/fix-it",)"
            R"("base_branch":"main","base_commit":null,"state":"active","archive_ref":null,"implicit":false,)"
            R"("created":1,"updated":2})");
}

TEST(Workspace, FullRecordInEveryForm) {
  Workspace w = full_workspace();
  EXPECT_EQ(workspace_json_pretty(w), R"({
  "id": "w1",
  "folder": "/p",
  "name": "fix-it",
  "directory": "/p/.wt/w1",
  "branch": "lumo/fix-it",
  "base_branch": "main",
  "base_commit": "abc",
  "state": "archived",
  "archive_ref": "refs/lumo/archive/w1",
  "implicit": false,
  "created": 1,
  "updated": 2,
  "git_status": {
    "z": 1,
    "a": {
      "y": [
        true,
        "x"
      ]
    }
  },
  "pinned": "left",
  "pinned_at": 3,
  "port_base": 65535,
  "merged": {
    "pr": 7,
    "head": "def",
    "open": true
  },
  "branch_prefix": "me/",
  "naming": true
})");
  EXPECT_THAT(parse_workspace_json(workspace_json_pretty(w)), HasValue(w));
  // Parsing the pretty text with ordered_json and dumping it removes only the whitespace, so the
  // two forms must match in keys, order and values.
  EXPECT_EQ(workspace_response(w), nlohmann::ordered_json::parse(workspace_json_pretty(w)).dump());
  EXPECT_EQ(workspace_to_value(w).dump(), workspace_response(w));
  EXPECT_EQ(workspace_to_value(w)["merged"].dump(), R"({"pr":7,"head":"def","open":true})");
}

TEST(Workspace, ArrayForm) {
  Workspace w = full_workspace();
  // The array is built from the object's own values, so it follows the order in which the keys are
  // written; reading by position must use that same order.
  nlohmann::ordered_json object = workspace_to_value(w);
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [name, value] : object.items())
    array.push_back(value);
  // A field left out would shift the later values by one place, so the count is checked before
  // they are read by position.
  ASSERT_EQ(array.size(), 19u);
  EXPECT_THAT(parse_workspace_json(array.dump()), HasValue(w));

  // Values after the last required one ("updated", the 12th) may be left off.
  ASSIGN_OR_FAIL(auto shorter,
                 parse_workspace_json(R"(["w","/p","n","/d","b","main",null,"active",null,true,1,2])"));
  // true is the tenth value, the place of "implicit"; "naming" is the nineteenth and falls back to
  // false.
  EXPECT_TRUE(shorter.implicit);
  EXPECT_FALSE(shorter.naming);
  // Eleven values end at "created", one short of the last required one.
  EXPECT_THAT(parse_workspace_json(R"(["w","/p","n","/d","b","main",null,"active",null,true,1])"),
              FailsContaining("invalid length 11, expected struct Workspace with 19 elements"));
  // One value past the nineteenth: extra elements are refused, unlike unknown keys in the object
  // form.
  array.push_back(nullptr);
  EXPECT_THAT(parse_workspace_json(array.dump()),
              FailsContaining("invalid length 20, expected struct Workspace with 19 elements"));

  object = nlohmann::ordered_json::parse(kRequiredOnly);
  // merged has an array form of its own, in the order pr, head, open. Only pr is required, so [5]
  // reads with an empty head and open false, and [] is refused.
  object["merged"] = nlohmann::ordered_json::parse("[5]");
  ASSIGN_OR_FAIL(auto merged, parse_workspace_json(object.dump()));
  EXPECT_EQ(merged.merged, (Merged{5, "", false}));
  object["merged"] = nlohmann::ordered_json::parse("[]");
  EXPECT_THAT(parse_workspace_json(object.dump()),
              FailsContaining("invalid length 0, expected struct Merged with 3 elements"));
}

TEST(Workspace, Reading) {
  struct Case {
    const char* members;  // added to the required keys
    const char* error;    // nullptr: reads
  };
  // null is taken for merged, git_status, port_base and pinned_at, but refused for implicit and
  // for head and open inside merged, though these three may be absent. "created" is already in the
  // base text, so adding it makes a duplicate. Keys match by exact case, so "Id" is just another
  // unknown key.
  const Case cases[] = {
      {R"("merged":{"pr":7})", nullptr},
      {R"("merged":null,"git_status":null,"port_base":null,"pinned_at":null)", nullptr},
      {R"("port_base":0)", nullptr},
      {R"("port_base":65536)", "\"port_base\": expected an unsigned 16-bit integer, found 65536"},
      {R"("port_base":-1)", "\"port_base\": expected an unsigned 16-bit integer, found -1"},
      {R"("merged":{"head":"x"})", "missing field \"pr\""},
      {R"("merged":{"pr":1,"pr":1})", "duplicate field \"pr\""},
      {R"("merged":{"pr":1,"open":null})", "\"open\": expected true or false, found null"},
      {R"("merged":{"pr":1,"head":null})", "\"head\": expected a string, found null"},
      {R"("implicit":null)", "\"implicit\": expected true or false, found null"},
      {R"("naming":"yes")", "\"naming\": expected true or false, found a string"},
      {R"("pinned_at":1.5)", "\"pinned_at\": expected an unsigned 64-bit integer, found 1.5"},
      {R"("base_commit":7)", "\"base_commit\": expected a string, found 7"},
      {R"("created":2)", "duplicate field \"created\""},
      {R"("extra":[1,{"a":[]}],"Id":"x")", nullptr},
  };
  std::string base(kRequiredOnly);
  // Without its closing brace the text can take more members: base, a comma, "port_base":0 and a
  // new brace make one object again.
  base.pop_back();
  for (const auto& c : cases) {
    std::string text = base + "," + c.members + "}";
    if (c.error)
      EXPECT_THAT(parse_workspace_json(text), FailsContaining(c.error)) << text;
    else
      EXPECT_THAT(parse_workspace_json(text), lumo::testing::IsOk()) << text;
  }

  ASSIGN_OR_FAIL(auto w, parse_workspace_json(base + R"(,"merged":{"pr":7},"extra":[1]})"));
  EXPECT_EQ(w.merged, (Merged{7, "", false}));
  // Unknown keys are accepted but not kept, so a record that is read and written back loses them.
  EXPECT_EQ(workspace_response(w).find("extra"), std::string::npos);

  struct Refusal {
    const char* text;
    const char* error;
  };
  // The first text lacks both "name" and "updated", and the error names the one that comes first
  // in the record. 1.7e12 is a whole number but is refused for its floating-point form, and the
  // message repeats it as it was typed.
  const Refusal refusals[] = {
      {R"({"id":"w","folder":"/p","directory":"/d","branch":"b","base_branch":"m","state":"a","created":1})",
       "missing field \"name\""},
      {R"({"Id":"w","folder":"/p","name":"n","directory":"/d","branch":"b","base_branch":"m","state":"a","created":1,"updated":2})",
       "missing field \"id\""},
      {R"({"id":"w","folder":"/p","name":"n","directory":"/d","branch":"b","base_branch":"m","state":"a","created":-1,"updated":2})",
       "\"created\": expected an unsigned 64-bit integer, found -1"},
      {R"({"id":"w","folder":"/p","name":"n","directory":"/d","branch":"b","base_branch":"m","state":"a","created":1.7e12,"updated":2})",
       "\"created\": expected an unsigned 64-bit integer, found 1.7e12"},
      {"\"w\"", "expected an object, found a string"},
      {R"({"id":"w","folder":"/p",)", "syntax error"},
  };
  for (const auto& r : refusals)
    EXPECT_THAT(parse_workspace_json(r.text), FailsContaining(r.error)) << r.text;
  EXPECT_THAT(parse_workspace_json(std::string(kRequiredOnly) + "\n\t "), lumo::testing::IsOk());
  EXPECT_THAT(parse_workspace_json(std::string(kRequiredOnly) + "{}"),
              FailsContaining("trailing characters"));
}

TEST(Workspace, GitStatusKeepsAnyValue) {
  // These have no spaces, just as dump() writes them, so each text can be searched for unchanged
  // in the response.
  const char* values[] = {R"({"b":1,"a":[2,{"d":null,"c":1.5}]})", "[1,2]", R"("clean")", "3", "true", "-2"};
  std::string base(kRequiredOnly);
  base.pop_back();
  for (const char* value : values) {
    ASSIGN_OR_FAIL(auto w, parse_workspace_json(base + R"(,"git_status":)" + value + "}"));
    ASSERT_TRUE(w.git_status.has_value()) << value;
    EXPECT_NE(workspace_response(w).find(std::string(R"("git_status":)") + value), std::string::npos)
        << value;
  }
  // Copies share the value; equality compares what they hold.
  Workspace a = full_workspace();
  Workspace b = a;
  EXPECT_EQ(a, b);
  // This gives b a new value and doesn't write through the shared one, so a still holds its own
  // and the two differ.
  b.git_status = JsonValue(nlohmann::ordered_json::parse(R"({"z":2})"));
  EXPECT_NE(a, b);
  b.git_status.reset();
  EXPECT_NE(a, b);
}

TEST(Workspace, ArchiveMergedBodies) {
  // Empty lists are written as [], not left out.
  EXPECT_EQ(workspaces_archive_merged_response({}), R"({"archived":[],"kept":[]})");
  EXPECT_EQ(
      workspaces_archive_merged_response({{"a", "b"}, {{"c", "it has uncommitted changes"}, {"d", ""}}}),
      R"({"archived":["a","b"],"kept":[{"name":"c","why":"it has uncommitted changes"},)"
      R"({"name":"d","why":""}]})");
  // Here the reason is optional and a missing one is written as null; in the kept list above an
  // empty reason stays an empty string.
  EXPECT_EQ(workspace_archive_merged_response({true, std::nullopt, "a"}),
            R"({"archived":true,"why":null,"name":"a"})");
  EXPECT_EQ(workspace_archive_merged_response({false, "its Run is still going", "b"}),
            R"({"archived":false,"why":"its Run is still going","name":"b"})");
}

}  // namespace
}  // namespace lumo::records
