#include "shell/detail/Frames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::shell::detail {
namespace {

TEST(FramesTest, PlacesADuplicateUnderThePayloadKeyThatHoldsIt) {
  struct Case {
    const char* frame;
    std::optional<std::pair<std::string, std::string>> duplicate;
  } cases[] = {
      {R"({"type":"invoke","id":1,"cmd":"c","args":{"a":1,"b":2}})", std::nullopt},
      {R"({"type":"invoke","id":1,"cmd":"c","args":{"a":1,"a":2}})",
       std::pair<std::string, std::string>{"a", "a"}},
      {R"({"type":"invoke","id":1,"cmd":"c","args":{"r":{"x":1,"y":2,"x":3}}})",
       std::pair<std::string, std::string>{"r", "x"}},
      {R"({"type":"invoke","id":1,"cmd":"c","args":{"l":[{"k":1},{"k":2,"k":3}]}})",
       std::pair<std::string, std::string>{"l", "k"}},
      // The same name in two different objects is no duplicate.
      {R"({"type":"invoke","id":1,"cmd":"c","args":{"p":{"k":1},"q":{"k":2}}})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_page_frame(c.frame);
    ASSERT_TRUE(std::holds_alternative<PageFrame>(parsed)) << c.frame;
    auto& invoke = std::get<InvokeFrame>(std::get<PageFrame>(parsed));
    if (!c.duplicate) {
      EXPECT_FALSE(invoke.duplicate) << c.frame;
    } else {
      ASSERT_TRUE(invoke.duplicate) << c.frame;
      EXPECT_EQ(invoke.duplicate->key, c.duplicate->first) << c.frame;
      EXPECT_EQ(invoke.duplicate->name, c.duplicate->second) << c.frame;
    }
  }
}

TEST(FramesTest, RefusesMalformedFramesNamingTheIdWhenThereIsOne) {
  struct Case {
    const char* frame;
    std::optional<std::uint64_t> id;
    const char* message;
  } cases[] = {
      {"not json", std::nullopt, "the frame is not JSON"},
      {"[1]", std::nullopt, "the frame is not a JSON object"},
      {R"({"id":4})", 4, "the frame has no type"},
      {R"({"type":"invoke","cmd":"c"})", std::nullopt, "the invoke frame has no id"},
      {R"({"type":"invoke","id":-1,"cmd":"c"})", std::nullopt, "the invoke frame has no id"},
      {R"({"type":"invoke","id":5})", 5, "the invoke frame has no command name"},
      {R"({"type":"invoke","id":6,"cmd":"c","type":"emit"})", 6, "the frame names \"type\" twice"},
      {R"({"type":"emit","payload":1})", std::nullopt, "the emit frame has no event name"},
      {R"({"type":"reply","id":7})", 7, "the frame type is unknown"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_page_frame(c.frame);
    ASSERT_TRUE(std::holds_alternative<FrameError>(parsed)) << c.frame;
    auto& error = std::get<FrameError>(parsed);
    EXPECT_EQ(error.id, c.id) << c.frame;
    EXPECT_EQ(error.message, c.message) << c.frame;
  }
}

TEST(FramesTest, WritesRepliesAndEvents) {
  EXPECT_EQ(reply_frame(3, true, R"({"a":[1]})"), R"({"type":"reply","id":3,"ok":true,"value":{"a":[1]}})");
  EXPECT_EQ(reply_frame(4, false, "bad \"x\"\n"),
            R"({"type":"reply","id":4,"ok":false,"error":"bad \"x\"\n"})");
  EXPECT_EQ(event_frame("lumo://session-changed", "null"),
            R"({"type":"event","event":"lumo://session-changed","payload":null})");
  auto parsed = parse_page_frame(R"({"type":"emit","event":"ask://x","payload":{"b":1,"a":2}})");
  auto& emit = std::get<EmitFrame>(std::get<PageFrame>(parsed));
  EXPECT_EQ(emit.event, "ask://x");
  EXPECT_EQ(emit.payload.text, R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace lumo::shell::detail
