/*
 * Covers three groups of records: where a window goes, the last state kept in the settings, and
 * the login item's status. The placement readers refuse bad input with an exact message, while the
 * reader of the last state falls back to defaults and reports no error. Placement builds up in
 * layers: the wanted place holds an edge and may hold a rectangle, so the rules and messages of
 * those two show through in its own.
 */
#include "records/WindowPlacement.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;

using ojson = nlohmann::ordered_json;

TEST(WindowPlacement, RectangleWrittenInKeyOrderAndRead) {
  EXPECT_EQ(rect_to_value({-1920, 0, 1920, 1080}).dump(), R"({"x":-1920,"y":0,"w":1920,"h":1080})");
  struct Case {
    const char* value;
    Result<R> expected;
  };
  // Member order does not matter and unknown members are skipped, but 1920.0 is refused though
  // whole. Both 32-bit limits pass; one beyond, 2147483648, does not. With several members missing
  // the first is named, so {} reports "x". The array form must have exactly four elements.
  const Case cases[] = {
      {R"({"x":-1920,"y":0,"w":1920,"h":1080})", R{-1920, 0, 1920, 1080}},
      {R"({"h":4,"scale":1.5,"w":3,"y":2,"x":1})", R{1, 2, 3, 4}},
      {R"({"x":-2147483648,"y":2147483647,"w":0,"h":0})", R{INT32_MIN, INT32_MAX, 0, 0}},
      {"[10,20,300,40]", R{10, 20, 300, 40}},
      {R"({"x":1.5,"y":0,"w":1,"h":1})", Error("\"x\": expected a signed 32-bit integer, found 1.5")},
      {R"({"x":0,"y":0,"w":1920.0,"h":1})", Error("\"w\": expected a signed 32-bit integer, found 1920.0")},
      {R"({"x":2147483648,"y":0,"w":1,"h":1})",
       Error("\"x\": expected a signed 32-bit integer, found 2147483648")},
      {R"({"x":0,"y":"0","w":1,"h":1})", Error("\"y\": expected a signed 32-bit integer, found a string")},
      {R"({"x":0,"y":0,"w":1,"h":null})", Error("\"h\": expected a signed 32-bit integer, found null")},
      {R"({"x":0,"y":0,"w":1})", Error("missing field \"h\"")},
      {R"({})", Error("missing field \"x\"")},
      {"[10,20,300]", Error("invalid length 3, expected struct R with 4 elements")},
      {"[10,20,300,40,5]", Error("invalid length 5, expected struct R with 4 elements")},
      {"\"10,20\"", Error("expected an object, found a string")},
  };
  for (const auto& c : cases) {
    auto rect = deserialize_rect(ojson::parse(c.value));
    if (c.expected)
      EXPECT_THAT(rect, HasValue(*c.expected)) << c.value;
    else
      EXPECT_THAT(rect, FailsWith(c.expected.error().message())) << c.value;
  }
  // A name given twice in the request: the value tree keeps the later one.
  EXPECT_THAT(deserialize_rect(ojson::parse(R"({"x":1,"y":2,"w":3,"h":4,"x":9})")), HasValue(R{9, 2, 3, 4}));
}

TEST(WindowPlacement, Edges) {
  for (Edge edge : {Edge::Top, Edge::Bottom, Edge::Left, Edge::Right})
    EXPECT_THAT(deserialize_edge(std::string(edge_name(edge))), HasValue(edge));
  // The loop above would still pass if a name were changed for writing and reading alike; this
  // fixes one real spelling.
  EXPECT_EQ(edge_name(Edge::Bottom), "bottom");
  EXPECT_THAT(deserialize_edge("Top"),
              FailsWith("unknown variant `Top`, expected one of `top`, `bottom`, `left`, `right`"));
  EXPECT_THAT(deserialize_edge(1), FailsWith("expected a string, found 1"));
}

TEST(WindowPlacement, Want) {
  ASSIGN_OR_FAIL(auto want, deserialize_want(ojson::parse(R"({"edge":"bottom","pos":0.5,"w":220,"h":36})")));
  EXPECT_EQ(want, (Want{Edge::Bottom, 0.5, 220, 36, std::nullopt, std::nullopt}));

  struct Case {
    const char* value;
    Result<Want> expected;
  };
  // A "pos" above 1 is read as it stands, with no clamping. null counts as absent for the optional
  // "monitor" and "monitor_rect" but is refused for "pos". Errors from the inner rectangle and the
  // edge variant come through without the outer member's name. Unlike the rectangle, this record
  // has no array form.
  const Case cases[] = {
      {R"({"edge":"top","pos":1,"w":1,"h":1})", Want{Edge::Top, 1.0, 1, 1, {}, {}}},
      {R"({"edge":"top","pos":1.0,"w":1,"h":1})", Want{Edge::Top, 1.0, 1, 1, {}, {}}},
      {R"({"edge":"top","pos":2.5,"w":1,"h":1,"monitor":null,"monitor_rect":null})",
       Want{Edge::Top, 2.5, 1, 1, {}, {}}},
      {R"({"edge":"left","pos":0,"w":1,"h":1,"monitor":"\\\\.\\DISPLAY1","monitor_rect":{"x":0,"y":0,"w":9,"h":9}})",
       Want{Edge::Left, 0, 1, 1, "\\\\.\\DISPLAY1", R{0, 0, 9, 9}}},
      // Inside the record the camel-case spelling is an unknown member.
      {R"({"edge":"right","pos":0,"w":1,"h":1,"monitorRect":{"x":0,"y":0,"w":9,"h":9}})",
       Want{Edge::Right, 0, 1, 1, {}, {}}},
      {R"({"edge":"Bottom","pos":0,"w":1,"h":1})",
       Error("unknown variant `Bottom`, expected one of `top`, `bottom`, `left`, `right`")},
      {R"({"edge":2,"pos":0,"w":1,"h":1})", Error("\"edge\": expected a string, found 2")},
      {R"({"edge":"top","pos":"0.5","w":1,"h":1})", Error("\"pos\": expected a number, found a string")},
      {R"({"edge":"top","pos":null,"w":1,"h":1})", Error("\"pos\": expected a number, found null")},
      {R"({"edge":"top","pos":0,"w":1,"h":1,"monitor":5})", Error("\"monitor\": expected a string, found 5")},
      {R"({"edge":"top","pos":0,"w":1,"h":1,"monitor_rect":{"x":0,"y":0,"w":9}})",
       Error("missing field \"h\"")},
      {R"({"h":1,"w":1})", Error("missing field \"edge\"")},
      {R"({"edge":"top","w":1})", Error("missing field \"pos\"")},
      {R"(["top",0.5,1,1])", Error("expected an object, found an array")},
  };
  for (const auto& c : cases) {
    auto read = deserialize_want(ojson::parse(c.value));
    if (c.expected)
      EXPECT_THAT(read, HasValue(*c.expected)) << c.value;
    else
      EXPECT_THAT(read, FailsWith(c.expected.error().message())) << c.value;
  }
}

TEST(LastState, WrittenWithAllSixMembers) {
  // Absent values are written as null, so the six keys are there even for a default state.
  EXPECT_EQ(write_last_state({}).dump(),
            R"({"folder":null,"sid":null,"hub_open":false,"voice_on":false,"muted":false,"silent":false})");
  LastState full{"/p/app", "s1", true, true, false, true};
  EXPECT_EQ(write_last_state(full).dump(),
            R"({"folder":"/p/app","sid":"s1","hub_open":true,"voice_on":true,"muted":false,"silent":true})");
  // The reader takes the whole settings object, picks out "last_state" and ignores "theme" beside
  // it.
  EXPECT_EQ(read_last_state(ojson{{"theme", "dark"}, {"last_state", write_last_state(full)}}), full);
}

TEST(LastState, ReadFromTheSettings) {
  struct Case {
    const char* settings;
    LastState expected;
  };
  // Missing members take their defaults, and null is accepted for "folder" and "sid" but not for
  // the flags. Names match by exact case, so "Hub_open" is unknown and hub_open stays false. Flags
  // take JSON booleans alone: 1 and "true" are the wrong kind. Even settings that are an array
  // give the default.
  const Case cases[] = {
      {R"({"last_state":{}})", {}},
      {R"({"last_state":{"folder":null,"muted":true}})",
       {std::nullopt, std::nullopt, false, false, true, false}},
      {R"({"last_state":{"sid":"a","other":[1],"Hub_open":true}})",
       {std::nullopt, "a", false, false, false, false}},
      {R"({"last_state":{"folder":"/p","sid":null,"hub_open":true,"voice_on":false}})",
       {"/p", std::nullopt, true, false, false, false}},
      // One member of the wrong kind gives the whole default state: the folder is not kept.
      {R"({"last_state":"/p"})", {}},
      {R"({"last_state":{"folder":"/p","muted":"true"}})", {}},
      {R"({"last_state":{"folder":"/p","muted":1}})", {}},
      {R"({"last_state":{"folder":"/p","hub_open":null}})", {}},
      {R"({"last_state":{"folder":5}})", {}},
      {R"({"last_state":{"folder":"/p","sid":["s"]}})", {}},
      // The record is an object; an array of its values is not one.
      {R"({"last_state":["/p", "s", true, true, true, true]})", {}},
      {R"({"last_state":null})", {}},
      {R"({})", {}},
      {"[]", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_last_state(ojson::parse(c.settings)), c.expected) << c.settings;
}

TEST(LastState, ReopenedLogLineNamesEveryField) {
  // Quotes inside the folder are escaped so that its end stays clear in the log, and an absent sid
  // prints as none without quotes.
  EXPECT_EQ(reopened_log_line(restore_from({"/p \"x\"", std::nullopt, true, false, true, false})),
            R"([lumo] reopened: folder="/p \"x\"" sid=none hub=true voice=false muted=true silent=false)");
}

TEST(LoginItemStatus, DetailOnlyWhenThereIsOne) {
  // The on and off states have no "detail" member at all, not a null one. For the "other" state,
  // the path given is appended to the message.
  EXPECT_EQ(login_item_status_response(login_item_on()), R"({"state":"on"})");
  EXPECT_EQ(login_item_status_response(login_item_off()), R"({"state":"off"})");
  EXPECT_EQ(login_item_status_response(login_item_other("/opt/lumo/lumo")),
            R"({"state":"other","detail":"Another copy of Lumo opens at login: /opt/lumo/lumo"})");
  EXPECT_EQ(login_item_status_response(login_item_unavailable()),
            R"({"state":"unavailable","detail":"Lumo couldn't find its own program file."})");
}

}  // namespace
}  // namespace lumo::records
