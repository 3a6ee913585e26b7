#include "commands/Args.h"

#include "Matchers.h"
#include "ReplyRecorder.h"
#include "records/RecordKeys.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace lumo::commands {

struct TestRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const TestRect&) const = default;
};

}  // namespace lumo::commands

namespace lumo::records {
template <>
struct RecordKeys<commands::TestRect> {
  static constexpr std::string_view name = "R";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("x", &commands::TestRect::x), required("y", &commands::TestRect::y),
                      required("w", &commands::TestRect::w), required("h", &commands::TestRect::h));
};
}  // namespace lumo::records

namespace lumo::commands {
namespace {

using testing::FailsWith;
using testing::HasValue;

enum class Edge { Top, Bottom, Left, Right };
constexpr std::pair<std::string_view, Edge> kEdges[] = {
    {"top", Edge::Top}, {"bottom", Edge::Bottom}, {"left", Edge::Left}, {"right", Edge::Right}};

shell::Invocation invocation(std::string_view payload, std::string command = "run_log") {
  shell::Invocation inv;
  inv.command = std::move(command);
  inv.label = "hub";
  if (!payload.empty()) inv.args = records::JsonValue::parse(payload);
  return inv;
}

// Decodes one argument and gives the outcome as text: "ok <value>" or the error text.
using Decode = std::function<std::string(const Args&)>;

template <class T>
Decode decode(std::string key) {
  return [key](const Args& args) -> std::string {
    auto value = args.get<T>(key);
    if (!value) return value.error().message();
    if constexpr (std::is_same_v<T, records::JsonValue>)
      return "ok " + value->dump();
    else if constexpr (std::is_same_v<T, std::string>)
      return "ok " + *value;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
      return "ok " + std::to_string(value->size());
    else if constexpr (std::is_same_v<T, TestRect>)
      return "ok " + std::to_string(value->x) + "," + std::to_string(value->h);
    else
      return "ok " + nlohmann::json(*value).dump();
  };
}

template <class T>
Decode decode_optional(std::string key) {
  return [key](const Args& args) -> std::string {
    auto value = args.optional<T>(key);
    if (!value) return value.error().message();
    if (!*value) return "none";
    return "ok " + nlohmann::json(**value).dump();
  };
}

TEST(ArgsTest, DecodesEachKindWithTheReadersTexts) {
  const std::string pre = "invalid args `folder` for command `run_log`: ";
  const std::string n = "invalid args `n` for command `run_log`: ";
  struct Case {
    const char* payload;
    Decode decode;
    std::string expected;
  } cases[] = {
      // texts
      {R"({})", decode<std::string>("folder"), pre + "command run_log missing required key folder"},
      {"", decode<std::string>("folder"), pre + "command run_log missing required key folder"},
      {R"({"folder":null})", decode<std::string>("folder"), pre + "invalid type: null, expected a string"},
      {R"({"folder":5})", decode<std::string>("folder"),
       pre + "invalid type: integer `5`, expected a string"},
      {R"({"folder":"/p"})", decode<std::string>("folder"), "ok /p"},
      {R"({"folder":"/p","extra":1,"app":2,"window":"z"})", decode<std::string>("folder"), "ok /p"},
      // flags
      {R"({"on":"yes"})", decode<bool>("on"),
       "invalid args `on` for command `run_log`: invalid type: string \"yes\", expected a boolean"},
      {R"({"on":true})", decode<bool>("on"), "ok true"},
      // numbers
      {R"({"n":-1})", decode<std::uint64_t>("n"), n + "invalid value: integer `-1`, expected u64"},
      {R"({"n":1.5})", decode<std::uint64_t>("n"), n + "invalid type: floating point `1.5`, expected u64"},
      {R"({"n":7})", decode<std::uint64_t>("n"), "ok 7"},
      {R"({"n":18446744073709551615})", decode<std::uint64_t>("n"), "ok 18446744073709551615"},
      {R"({"n":4294967296})", decode<std::uint32_t>("n"),
       n + "invalid value: integer `4294967296`, expected u32"},
      {R"({"n":65536})", decode<std::uint16_t>("n"), n + "invalid value: integer `65536`, expected u16"},
      {R"({"n":2147483648})", decode<std::int32_t>("n"),
       n + "invalid value: integer `2147483648`, expected i32"},
      {R"({"n":-2147483648})", decode<std::int32_t>("n"), "ok -2147483648"},
      {R"({"n":9223372036854775808})", decode<std::int64_t>("n"),
       n + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"n":3})", decode<double>("n"), "ok 3.0"},
      {R"({"n":3.5})", decode<double>("n"), "ok 3.5"},
      {R"({"n":"3"})", decode<double>("n"), n + "invalid type: string \"3\", expected f64"},
      {R"({"n":[1]})", decode<double>("n"), n + "invalid type: sequence, expected f64"},
      {R"({"n":{}})", decode<std::uint64_t>("n"), n + "invalid type: map, expected u64"},
      // any value: null is a value
      {R"({"form":null})", decode<records::JsonValue>("form"), "ok null"},
      {R"({"form":{"b":1,"a":[2]}})", decode<records::JsonValue>("form"), R"(ok {"b":1,"a":[2]})"},
      {R"({})", decode<records::JsonValue>("form"),
       "invalid args `form` for command `run_log`: command run_log missing required key form"},
      // optional kinds: absent and null are the same
      {R"({})", decode_optional<std::string>("monitor"), "none"},
      {R"({"monitor":null})", decode_optional<std::string>("monitor"), "none"},
      {R"({"monitor":"DP-1"})", decode_optional<std::string>("monitor"), "ok \"DP-1\""},
      {R"({"monitor":7})", decode_optional<std::string>("monitor"),
       "invalid args `monitor` for command `run_log`: invalid type: integer `7`, expected a string"},
      // lists
      {R"({"paths":["a","b"]})", decode<std::vector<std::string>>("paths"), "ok 2"},
      {R"({"paths":[]})", decode<std::vector<std::string>>("paths"), "ok 0"},
      {R"({"paths":["a",5]})", decode<std::vector<std::string>>("paths"),
       "invalid args `paths` for command `run_log`: invalid type: integer `5`, expected a string"},
      {R"({"paths":"a"})", decode<std::vector<std::string>>("paths"),
       "invalid args `paths` for command `run_log`: invalid type: string \"a\", expected a sequence"},
      // records: an object or an array of the values in field order
      {R"({"monitorRect":{"x":1,"y":2,"w":3,"h":4}})", decode<TestRect>("monitorRect"), "ok 1,4"},
      {R"({"monitorRect":[5,6,7,8]})", decode<TestRect>("monitorRect"), "ok 5,8"},
  };
  for (const Case& c : cases) {
    shell::Invocation inv = invocation(c.payload);
    Args args(inv);
    EXPECT_EQ(c.decode(args), c.expected) << c.payload;
  }
}

TEST(ArgsTest, ARecordWithAWrongFieldIsRefused) {
  shell::Invocation inv = invocation(R"({"monitorRect":{"x":1,"y":2,"w":3}})");
  Args args(inv);
  auto rect = args.get<TestRect>("monitorRect");
  ASSERT_FALSE(rect);
  EXPECT_TRUE(rect.error().message().starts_with("invalid args `monitorRect` for command `run_log`: "));
  EXPECT_NE(rect.error().message().find("missing field"), std::string::npos) << rect.error().message();
}

TEST(ArgsTest, EnumerationsTakeTheirExactTexts) {
  shell::Invocation top = invocation(R"({"edge":"top"})", "notch_handle_save");
  EXPECT_THAT(Args(top).variant<Edge>("edge", kEdges), HasValue(Edge::Top));
  shell::Invocation upper = invocation(R"({"edge":"Top"})", "notch_handle_save");
  EXPECT_THAT(
      Args(upper).variant<Edge>("edge", kEdges),
      FailsWith("invalid args `edge` for command `notch_handle_save`: unknown variant `Top`, expected one "
                "of `top`, `bottom`, `left`, `right`"));
  shell::Invocation number = invocation(R"({"edge":1})", "notch_handle_save");
  EXPECT_THAT(
      Args(number).variant<Edge>("edge", kEdges),
      FailsWith("invalid args `edge` for command `notch_handle_save`: invalid type: integer `1`, expected "
                "string or map"));
}

TEST(ArgsTest, ANameGivenTwiceRefusesEveryArgument) {
  shell::Invocation inv = invocation(R"({"folder":"/b","sid":"x"})");
  inv.duplicate = shell::DuplicateKey{"folder", "folder"};
  Args args(inv);
  EXPECT_THAT(args.check_payload(),
              FailsWith("invalid args `folder` for command `run_log`: duplicate field `folder`"));
  EXPECT_THAT(args.get<std::string>("sid"),
              FailsWith("invalid args `folder` for command `run_log`: duplicate field `folder`"));
}

TEST(ArgsTest, ABytesPayloadHasNoKeys) {
  shell::Invocation inv = invocation("");
  inv.bytes_payload = true;
  EXPECT_THAT(
      Args(inv).get<std::string>("folder"),
      FailsWith("invalid args `folder` for command `run_log`: command run_log expected a value for key "
                "folder but the IPC call used a bytes payload"));
}

TEST(ArgsTest, TheCallingWindowIsInjectedNotRead) {
  shell::Invocation inv = invocation(R"({"window":"main"})");
  EXPECT_EQ(Args(inv).window(), "hub");
}

}  // namespace
}  // namespace lumo::commands
