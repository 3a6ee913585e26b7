/*
 * Checks the Session record's JSON in both directions: written indented or compact, and read from
 * an object or a plain array. Two fixtures recur: a minimal text of five keys, which shows the
 * defaults, and a record with every field set, which shows the key order and the round trip.
 * Tables then cover refused input, the rewriting of certain model names on reading, and which chat
 * folders yield a list entry. Since array elements carry no names, key order is part of the
 * format: moving a field changes how arrays read.
 */
#include "records/Session.h"

#include "Matchers.h"
#include "base/JsonWriter.h"
#include "records/RecordReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::FailsWith;
using lumo::testing::HasValue;

// Tests also splice this into longer texts, so it has to stay one complete object.
constexpr const char* kMinimal = R"({"id":"s1","folder":"/p","harness":"claude","created":1,"updated":2})";

// Sets all 40 fields to something other than their defaults, so that a dropped or swapped key
// shows up. A field added to the record belongs here as well, and the count of 40 in the array
// test goes with it.
Session full_session() {
  Session s;
  s.id = "s1";
  s.folder = "/home/me/app";
  s.workspace_id = "main";
  s.harness = "claude";
  s.model = "opus";
  s.provider = "anthropic";
  s.harness_session_id = "h1";
  s.claude_resume_at = "fresh";
  // The quotes and the newline must be escaped in the text, whereas the non-ASCII letters in about
  // are written as plain UTF-8.
  s.title = "Fix \"it\"\n";
  s.title_source = "user";
  s.status = "running";
  s.parent_session_id = "p0";
  s.permission_mode = "plan";
  s.account = "work";
  s.effort = "high";
  s.hidden = true;
  s.imported = true;
  s.voice = "Puck";
  s.about = "Süß";
  s.context = Context{10, 200, 3};
  s.compacted = Compacted{50, std::nullopt, 4};
  s.pinned = "top";
  s.pinned_at = 5;
  s.archived = true;
  s.last_activity = 6;
  s.last_sent = 7;
  s.say = "Done.";
  s.say_at = 8;
  s.ended_at = 9;
  s.seen_at = 10;
  // Held as a double, so it is written as 3.0, not 3.
  s.cost_usd = 3;
  s.cost_reported = 0.1;
  s.plan_prev = "auto";
  s.plan_since = 11;
  s.prior_agent_ids = {"a", "b"};
  s.pending_note = "note";
  s.opened_at = 12;
  s.msg_count = 13;
  s.created = 14;
  // The top of the unsigned 64-bit range; passing through a double would round it to
  // 18446744073709551616.
  s.updated = std::numeric_limits<std::uint64_t>::max();
  return s;
}

// Unset fields fall into two groups: some keep their key and are written as null, such as model
// and account, while others, such as voice and context, get no key. The flags differ likewise:
// hidden is written even when false, imported and archived are then left out. That leaves 17 keys
// of the 40.
TEST(Session, MinimalRecordWritesTheAlwaysKeysOnly) {
  ASSIGN_OR_FAIL(auto s, parse_session_json(kMinimal));
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.status, "idle");
  EXPECT_EQ(s.permission_mode, "auto");
  EXPECT_EQ(s.msg_count, 0u);
  EXPECT_FALSE(s.hidden || s.imported || s.archived);
  EXPECT_EQ(s.model, std::nullopt);
  EXPECT_EQ(s.context, std::nullopt);
  EXPECT_TRUE(s.prior_agent_ids.empty());

  EXPECT_EQ(session_response(s),
            R"({"id":"s1","folder":"/p","workspace_id":null,"harness":"claude","model":null,"provider":null,)"
            R"("harness_session_id":null,"title":"","status":"idle","parent_session_id":null,)"
            R"("permission_mode":"auto","account":null,"effort":null,"hidden":false,"msg_count":0,)"
            R"("created":1,"updated":2})");
}

TEST(Session, FullRecordInBothTextForms) {
  Session s = full_session();
  EXPECT_EQ(session_json_pretty(s), R"({
  "id": "s1",
  "folder": "/home/me/app",
  "workspace_id": "main",
  "harness": "claude",
  "model": "opus",
  "provider": "anthropic",
  "harness_session_id": "h1",
  "claude_resume_at": "fresh",
  "title": "Fix \"it\"\n",
  "title_source": "user",
  "status": "running",
  "parent_session_id": "p0",
  "permission_mode": "plan",
  "account": "work",
  "effort": "high",
  "hidden": true,
  "imported": true,
  "voice": "Puck",
  "about": "Süß",
  "context": {
    "used": 10,
    "size": 200,
    "at": 3
  },
  "compacted": {
    "before": 50,
    "after": null,
    "at": 4
  },
  "pinned": "top",
  "pinned_at": 5,
  "archived": true,
  "last_activity": 6,
  "last_sent": 7,
  "say": "Done.",
  "say_at": 8,
  "ended_at": 9,
  "seen_at": 10,
  "cost_usd": 3.0,
  "cost_reported": 0.1,
  "plan_prev": "auto",
  "plan_since": 11,
  "prior_agent_ids": [
    "a",
    "b"
  ],
  "pending_note": "note",
  "opened_at": 12,
  "msg_count": 13,
  "created": 14,
  "updated": 18446744073709551615
})");
  EXPECT_THAT(parse_session_json(session_json_pretty(s)), HasValue(s));
  EXPECT_THAT(parse_session_json(session_response(s)), HasValue(s));
  // Compact text is the same record without white space.
  EXPECT_EQ(session_response(s), nlohmann::ordered_json::parse(session_json_pretty(s)).dump());
}

TEST(Session, ArrayFormReadsLikeTheObject) {
  Session s = full_session();
  // ordered_json keeps the keys as written; the plain json type would sort them by name and put
  // the values in the wrong places.
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(session_response(s));
  // Every key of the full record is written, so its values in order are the 40 array elements.
  ASSERT_EQ(object.size(), 40u);
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [name, value] : object.items())
    array.push_back(value);
  EXPECT_THAT(parse_session_json(array.dump()), HasValue(s));

  // Nested records take their array form too, and the model rule holds.
  array[4] = " claude-fable-5 ";
  // Positions count from 0 in the key order of the full record: 4 is model, 19 is context and 20
  // is compacted. Inserting a field ahead of them shifts these numbers.
  array[19] = nlohmann::ordered_json::parse("[1, 2, 3]");
  array[20] = nlohmann::ordered_json::parse("[4, null, 5]");
  ASSIGN_OR_FAIL(auto read, parse_session_json(array.dump()));
  EXPECT_EQ(read.model, "fable");
  EXPECT_EQ(read.context, (Context{1, 2, 3}));
  EXPECT_EQ(read.compacted, (Compacted{4, std::nullopt, 5}));

  // No element may be left off the end, and none added: 39 and 41 are both refused, and the
  // message gives the length found.
  auto shorter = array;
  shorter.erase(39);
  EXPECT_THAT(parse_session_json(shorter.dump()),
              FailsContaining("invalid length 39, expected struct Session with 40 elements"));
  auto longer = array;
  longer.push_back(1);
  EXPECT_THAT(parse_session_json(longer.dump()),
              FailsContaining("invalid length 41, expected struct Session with 40 elements"));
  EXPECT_THAT(
      parse_session_json(R"({"id":"s","folder":"/p","harness":"c","created":1,"updated":2,"context":[1,2]})"),
      FailsContaining("invalid length 2, expected struct Context with 3 elements"));
}

TEST(Session, ReadingRefusals) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Appends members to a record that reads well without them, so a failure comes from what was
  // added. Naming a key already there, as with id, makes a duplicate.
  auto with = [](std::string members) {
    return R"({"id":"s","folder":"/p","harness":"c","created":1,"updated":2,)" + members + "}";
  };
  // When several keys are missing, the first in record order is named, so the empty object reports
  // id. null is refused for title, status, hidden and prior_agent_ids, although leaving those keys
  // out is fine. Counters and times must be unsigned integers, so -1 and 1.5 fail, as does
  // 18446744073709551616, which is 2^64 and one too many. Text after the closing brace is an
  // error, even if it is another complete object.
  const Case cases[] = {
      {R"({"id":"s","folder":"/p","harness":"c","created":1})", "missing field \"updated\""},
      {R"({"folder":"/p","harness":"c","updated":1})", "missing field \"id\""},
      {"{}", "missing field \"id\""},
      {with(R"("hidden":true,"hidden":true)"), "duplicate field \"hidden\""},
      {with(R"("id":"s")"), "duplicate field \"id\""},
      {with(R"("title":null)"), "\"title\": expected a string, found null"},
      {with(R"("status":null)"), "\"status\": expected a string, found null"},
      {with(R"("hidden":null)"), "\"hidden\": expected true or false, found null"},
      {with(R"("imported":"true")"), "\"imported\": expected true or false, found a string"},
      {with(R"("archived":1)"), "\"archived\": expected true or false, found 1"},
      {with(R"("model":5)"), "\"model\": expected a string, found 5"},
      {with(R"("workspace_id":{})"), "\"workspace_id\": expected a string, found an object"},
      {with(R"("msg_count":-1)"), "\"msg_count\": expected an unsigned 64-bit integer, found -1"},
      {with(R"("pinned_at":1.5)"), "\"pinned_at\": expected an unsigned 64-bit integer, found 1.5"},
      {with(R"("opened_at":"7")"), "\"opened_at\": expected an unsigned 64-bit integer, found a string"},
      {with(R"("msg_count":18446744073709551616)"), "\"msg_count\": expected an unsigned 64-bit integer"},
      {with(R"("cost_usd":"1")"), "\"cost_usd\": expected a number, found a string"},
      {with(R"("prior_agent_ids":["a",1])"), "\"prior_agent_ids\": expected a string, found 1"},
      {with(R"("prior_agent_ids":null)"), "\"prior_agent_ids\": expected an array, found null"},
      {with(R"("context":{"used":1,"size":2})"), "missing field \"at\""},
      {with(R"("context":{"used":1,"size":2,"at":3,"at":3})"), "duplicate field \"at\""},
      {with(R"("compacted":{"after":1,"at":2})"), "missing field \"before\""},
      {with(R"("compacted":"x")"), "\"compacted\": expected an object, found a string"},
      {std::string(kMinimal) + " x", "trailing characters"},
      {std::string(kMinimal) + "{}", "trailing characters"},
      {R"({"id":"s","folder":"/p","harn)", "syntax error"},
      {"", "syntax error"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_session_json(c.text), FailsContaining(c.error)) << c.text;
}

// Unknown keys are skipped whatever their value, and names are matched by exact case, so ID
// holding a number does not clash with id. For the optional fields null means unset, the same as
// leaving the key out. White space after the closing brace is allowed.
TEST(Session, ReadingDefaultsNullsAndUnknownKeys) {
  ASSIGN_OR_FAIL(auto s, parse_session_json(R"({
    "x": {"nested": [1, {"y": null}]}, "id": "s", "folder": "/p", "harness": "pi",
    "ID": 5, "title_source": null, "model": null, "context": null, "compacted": {"before": 9, "at": 1},
    "cost_usd": 3, "cost_reported": -1.5e-3, "created": 0, "updated": 18446744073709551615
  }
  )"));
  EXPECT_EQ(s.title_source, std::nullopt);
  EXPECT_EQ(s.model, std::nullopt);
  EXPECT_EQ(s.context, std::nullopt);
  EXPECT_EQ(s.compacted, (Compacted{9, std::nullopt, 1}));
  EXPECT_EQ(s.cost_usd, 3.0);
  EXPECT_EQ(s.cost_reported, -0.0015);
  EXPECT_EQ(s.updated, std::numeric_limits<std::uint64_t>::max());
  // Unknown keys are not carried along: reading a record and writing it back loses them.
  std::string text = session_response(s);
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_EQ(text.find("ID"), std::string::npos);
  // The input had no after key, yet it is written as null, so the text written need not match the
  // text read.
  EXPECT_NE(
      text.find(R"("compacted":{"before":9,"after":null,"at":1},"cost_usd":3.0,"cost_reported":-0.0015,)"),
      std::string::npos);
}

TEST(Session, WritingOmissions) {
  Session s;
  s.id = "s";
  s.folder = "/p";
  s.harness = "codex";
  s.prior_agent_ids = {"only"};
  // JSON has no notation for infinity or NaN. Both are written as null with their key kept, unlike
  // an unset cost, which gets no key.
  s.cost_usd = std::numeric_limits<double>::infinity();
  s.cost_reported = std::nan("");
  s.title_source = "";  // set, even though empty
  std::string text = session_response(s);
  EXPECT_NE(text.find(R"("title_source":"")"), std::string::npos);
  EXPECT_NE(text.find(R"("cost_usd":null,"cost_reported":null,"prior_agent_ids":["only"],)"),
            std::string::npos);
  EXPECT_EQ(text.find("imported"), std::string::npos);
  EXPECT_EQ(text.find("archived"), std::string::npos);
  // A cost that is not finite reads back unset.
  ASSIGN_OR_FAIL(auto back, parse_session_json(text));
  EXPECT_EQ(back.cost_usd, std::nullopt);
}

TEST(Session, FableModelRule) {
  struct Case {
    const char* stored;
    const char* held;
  };
  // Trimming serves the comparison alone: if the trimmed name begins with claude-fable-, the
  // result is fable, and otherwise the stored text is held unchanged, spaces included. The last
  // hyphen is part of the match, so claude-fable stays as it is.
  const Case cases[] = {
      {"claude-fable-5", "fable"},
      {"claude-fable-", "fable"},
      {" \t claude-fable-x ", "fable"},
      {"\u2003claude-fable-x", "fable"},  // Unicode white space counts
      {"claude-fable", "claude-fable"},
      {"my-claude-fable-5", "my-claude-fable-5"},
      {" opus ", " opus "},  // kept untrimmed
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fable_model_alias(c.stored), c.held) << c.stored;
    // The rule is checked on its own and again through the parser, which applies it while reading.
    // Setting the value through the JSON library gets the tab escaped.
    nlohmann::ordered_json text = nlohmann::ordered_json::parse(kMinimal);
    text["model"] = c.stored;
    ASSIGN_OR_FAIL(auto s, parse_session_json(text.dump()));
    EXPECT_EQ(s.model, c.held) << c.stored;
  }
}

TEST(Session, CarriersAndValues) {
  EXPECT_EQ(session_json_text(std::nullopt), "null");
  EXPECT_EQ(write_session_list_json({}), "[]");
  ASSIGN_OR_FAIL(auto s, parse_session_json(kMinimal));
  EXPECT_EQ(session_json_text(s), session_response(s));
  EXPECT_EQ(write_session_list_json({s, s}), "[" + session_response(s) + "," + session_response(s) + "]");

  // The value keeps the key order, and keys added later go after the record's.
  auto value = session_to_value(s);
  value["extra"] = 1;
  // Cutting the closing brace off the compact text leaves room to append the new key.
  EXPECT_EQ(value.dump(), session_response(s).substr(0, session_response(s).size() - 1) + R"(,"extra":1})");
  EXPECT_EQ(context_to_value({1, 2, 3}).dump(), R"({"used":1,"size":2,"at":3})");
  EXPECT_EQ(compacted_to_value({1, std::nullopt, 3}).dump(), R"({"before":1,"after":null,"at":3})");

  // Other records embed chats through the kit.
  ASSIGN_OR_FAIL(auto list, read_json<std::vector<Session>>("[" + std::string(kMinimal) + "]"));
  EXPECT_EQ(list, std::vector<Session>{s});
}

TEST(Session, ChatsFolderEntry) {
  const std::string imported =
      R"({"id":"s","folder":"/p","harness":"claude","harness_session_id":"h","imported":true,"created":1,"updated":2})";
  const std::string imported_without_agent_id =
      R"({"id":"s","folder":"/p","harness":"claude","imported":true,"created":1,"updated":2})";
  const std::string own =
      R"({"id":"s","folder":"/p","harness":"claude","harness_session_id":"h","created":1,"updated":2})";
  struct Case {
    Result<std::string> file;
    std::set<std::string> leave_out;
    bool listed;
  };
  // An unreadable file, broken JSON and a record with missing keys each give no entry instead of
  // an error. The leave-out set is matched against the harness_session_id of imported chats: h
  // drops the imported one, s does not. A chat that is not imported stays listed even when the set
  // holds both of its ids.
  const Case cases[] = {
      {Error("read session.json failed: No such file or directory"), {}, false},
      {std::string("{\"id\":"), {}, false},
      {std::string(R"({"id":"s"})"), {}, false},
      {imported, {"h"}, false},
      {imported, {"s"}, true},  // looked up by the agent session id
      {imported, {}, true},
      {imported_without_agent_id, {"s"}, false},
      {own, {"h", "s"}, true},
  };
  // The folder name is s in each row, equal to the id in the complete records, so the rows differ
  // in the other conditions alone.
  for (const auto& c : cases) {
    auto entry = read_chat_dir_entry(c.file, "s", c.leave_out);
    EXPECT_EQ(entry.has_value(), c.listed) << (c.file ? *c.file : c.file.error().message());
  }
  // A record in a folder of another name (a chat's folder copied by hand) is no chat of its own.
  EXPECT_FALSE(read_chat_dir_entry(own, "s-copy", {}));
}

}  // namespace
}  // namespace lumo::records
