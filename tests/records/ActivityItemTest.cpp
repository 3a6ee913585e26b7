/*
 * Turns agent events into JSON and compares the compact text character by character. A table pairs
 * each event with its expected text, and one loop runs them all through acp_event_to_value.
 * Because text is compared, the order of the keys counts too, with "kind" first to tell a reader
 * how to take the rest.
 */
#include "records/ActivityItem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace lumo::records {
namespace {

TEST(ActivityItem, EveryKindWithKindFirstAndEveryMember) {
  struct Case {
    // Can be built from any of the event structs in the table, so a single array holds them all
    // and acp_event_to_value has to choose the form by the type held.
    AcpEvent event;
    const char* json;
  };
  // An unset cost is written as null, and so is NaN, for which JSON has no number; a whole cost of
  // 3.0 keeps its decimal point. "aliases" is the one key that comes and goes: the command without
  // aliases lacks it. A tool's own kind is written as "tool_kind", since "kind" already holds the
  // event's tag.
  const Case cases[] = {
      {AcpText{"Hi"}, R"({"kind":"text","text":"Hi"})"},
      {AcpThought{""}, R"({"kind":"thought","text":""})"},
      {AcpTool{"t1", "Read a.txt", "read", "completed", ""},
       R"({"kind":"tool","id":"t1","title":"Read a.txt","tool_kind":"read","status":"completed","output":""})"},
      {AcpPlan{}, R"({"kind":"plan","items":[]})"},
      {AcpPlan{{{"Write tests", "in_progress", "high"}}},
       R"({"kind":"plan","items":[{"content":"Write tests","status":"in_progress","priority":"high"}]})"},
      {AcpPermission{"Run npm test", "allow_once"},
       R"({"kind":"permission","title":"Run npm test","decision":"allow_once"})"},
      {AcpDone{}, R"({"kind":"done"})"},
      {AcpCommands{{{"review", "Review", "", true, {}}, {"c", "", "[n]", false, {"/c"}}}},
       R"({"kind":"commands","list":[{"name":"review","desc":"Review","hint":"","builtin":true},)"
       R"({"name":"c","desc":"","hint":"[n]","builtin":false,"aliases":["/c"]}]})"},
      {AcpContext{1200, 200000, std::nullopt}, R"({"kind":"context","used":1200,"size":200000,"cost":null})"},
      {AcpContext{1, 2, 0.25}, R"({"kind":"context","used":1,"size":2,"cost":0.25})"},
      {AcpContext{1, 2, 3.0}, R"({"kind":"context","used":1,"size":2,"cost":3.0})"},
      {AcpContext{1, 2, std::numeric_limits<double>::quiet_NaN()},
       R"({"kind":"context","used":1,"size":2,"cost":null})"},
      {AcpCompacted{150000, 20000}, R"({"kind":"compacted","before":150000,"after":20000})"},
      {AcpUser{"go"}, R"({"kind":"user","text":"go"})"},
      {AcpSub{"s1", "explore", "find it", "running", "", false},
       R"({"kind":"sub","id":"s1","sub_type":"explore","task":"find it","status":"running","result":"","ended":false})"},
      {AcpSubStep{"s1", "t2", "grep", "search", "pending", "x"},
       R"({"kind":"sub_step","parent":"s1","id":"t2","title":"grep","tool_kind":"search","status":"pending","output":"x"})"},
      {AcpSubText{"s1", "found"}, R"({"kind":"sub_text","parent":"s1","text":"found"})"},
      {AcpSession{"abc"}, R"({"kind":"session","id":"abc"})"},
      {AcpNotice{"Usage limit \"soon\""}, R"({"kind":"notice","text":"Usage limit \"soon\""})"},
      {AcpRetry{3, 10, "overloaded", 529, 2076},
       R"({"kind":"retry","attempt":3,"max":10,"error":"overloaded","http_status":529,"delay_ms":2076})"},
      {AcpRetry{1, 10, "unknown", std::nullopt, 600},
       R"({"kind":"retry","attempt":1,"max":10,"error":"unknown","http_status":null,"delay_ms":600})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acp_event_to_value(c.event).dump(), c.json);
  // A plan item on its own has the same three keys as inside a plan event, and no "kind".
  EXPECT_EQ(plan_item_to_value({"a", "pending", "low"}).dump(),
            R"({"content":"a","status":"pending","priority":"low"})");
}

}  // namespace
}  // namespace lumo::records
