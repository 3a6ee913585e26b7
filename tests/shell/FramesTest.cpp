#include "shell/detail/Frames.h"

#include "base/JsonReader.h"
#include "base/Text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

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
      // The parser's reason and place: a pasted text with half of a character in it says so.
      {"not json", std::nullopt,
       "the frame is not JSON: syntax error while parsing value - invalid literal at line 1, column 2"},
      {R"({"type":"invoke","id":3,"cmd":"c","args":{"t":"a\ud800b"}})", 3,
       "the frame is not JSON: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF "
       "must be followed by U+DC00..U+DFFF at line 1, column 55"},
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

// The parser's reason can quote the frame's own bytes, which need not be UTF-8: the reason is made
// UTF-8, so the reply that carries it back says the same as the error.
TEST(FramesTest, AReasonQuotingBytesThatAreNotUtf8IsMadeUtf8) {
  auto parsed = parse_page_frame("{\"t\":\"i'; expected e\xa2,\"id\":5}");
  ASSERT_TRUE(std::holds_alternative<FrameError>(parsed));
  const std::string& message = std::get<FrameError>(parsed).message;
  EXPECT_TRUE(message.starts_with("the frame is not JSON: ")) << message;
  EXPECT_EQ(base::to_valid_utf8(message), message);
  const nlohmann::json reply = nlohmann::json::parse(reply_frame(0, false, message));
  EXPECT_EQ(reply["error"], message);
}

TEST(FramesTest, AnswersABrokenFrameWhenItsIdIsSafeToTake) {
  struct Case {
    std::string frame;
    std::optional<std::uint64_t> id;
  } cases[] = {
      // A lone surrogate escape: the frame is no JSON, but its own id was read whole before it.
      {R"({"type":"invoke","id":3,"cmd":"c","args":{"t":"\ud800"}})", 3},
      {R"({"type":"invoke","id":3}x)", 3},
      // An "id" inside the arguments is not the frame's.
      {R"({"type":"invoke","cmd":"c","args":{"id":4,"t":"\ud800"}})", std::nullopt},
      {R"([{"id":4},"\ud800"])", std::nullopt},
      // Cut off in or right after the number: the id may be another call's.
      {R"({"type":"invoke","id":12)", std::nullopt},
      {R"({"type":"invoke","id":12x,"cmd":"c"})", std::nullopt},
      // Given twice, or not an unsigned integer.
      {R"({"type":"invoke","id":5,"id":6,"t":"\ud800"})", std::nullopt},
      {R"({"type":"invoke","id":5,"cmd":"c","id":6})", std::nullopt},
      {R"({"type":"invoke","id":-5,"t":"\ud800"})", std::nullopt},
      // An emit expects no reply.
      {R"({"type":"emit","id":7,"event":"\ud800"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_page_frame(c.frame);
    ASSERT_TRUE(std::holds_alternative<FrameError>(parsed)) << c.frame;
    EXPECT_EQ(std::get<FrameError>(parsed).id, c.id) << c.frame;
  }
}

TEST(FramesTest, RefusesFramesNestedPastTheLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::size_t limit = base::kMaxJsonDepth;
  // The frame's own object is the first level.
  auto fits = parse_page_frame(R"({"type":"emit","event":"e","payload":)" + nested(limit - 1) + "}");
  ASSERT_TRUE(std::holds_alternative<PageFrame>(fits));
  EXPECT_EQ(std::get<EmitFrame>(std::get<PageFrame>(fits)).payload.text, nested(limit - 1));

  const std::string too_deep = "the frame nests deeper than " + std::to_string(limit) + " levels";
  struct Case {
    std::string frame;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {R"({"type":"emit","event":"e","payload":)" + nested(limit) + "}", std::nullopt},
      {R"({"type":"emit","event":"e","payload":)" + nested(47'000) + "}", std::nullopt},
      {R"({"type":"invoke","id":9,"cmd":"c","args":{"a":)" + nested(47'000) + "}}", 9},
  };
  for (const Case& c : cases) {
    auto parsed = parse_page_frame(c.frame);
    ASSERT_TRUE(std::holds_alternative<FrameError>(parsed)) << c.frame.size();
    EXPECT_EQ(std::get<FrameError>(parsed).id, c.id) << c.frame.size();
    EXPECT_EQ(std::get<FrameError>(parsed).message, too_deep) << c.frame.size();
  }
}

TEST(FramesTest, AWideFrameIsReadInLinearTime) {
  // 100,000 names, the first one given again at the end. A scan of every earlier name per
  // name took half a minute; linear reading takes a fraction of a second even here.
  std::string frame = R"({"type":"invoke","id":1,"cmd":"c","args":{"wide":{)";
  for (int i = 0; i < 100'000; ++i)
    frame += "\"k" + std::to_string(i) + "\":0,";
  frame += R"("k0":1}}})";
  const auto start = std::chrono::steady_clock::now();
  auto parsed = parse_page_frame(frame);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<PageFrame>(parsed));
  auto& invoke = std::get<InvokeFrame>(std::get<PageFrame>(parsed));
  ASSERT_TRUE(invoke.duplicate);
  EXPECT_EQ(invoke.duplicate->key, "wide");
  EXPECT_EQ(invoke.duplicate->name, "k0");
  EXPECT_EQ(invoke.args.get()["wide"].size(), 100'000u);
  EXPECT_EQ(invoke.args.get()["wide"]["k0"], 1);
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(FramesTest, WritesRepliesAndEvents) {
  EXPECT_EQ(reply_frame(3, true, R"({"a":[1]})"), R"({"type":"reply","id":3,"ok":true,"value":{"a":[1]}})");
  EXPECT_EQ(reply_frame(4, false, "bad \"x\"\n"),
            R"({"type":"reply","id":4,"ok":false,"error":"bad \"x\"\n"})");
  EXPECT_EQ(reply_frame(5, false, "gone", "not_found"),
            R"({"type":"reply","id":5,"ok":false,"error":"gone","kind":"not_found"})");
  EXPECT_EQ(event_frame("lumo://session-changed", "null"),
            R"({"type":"event","event":"lumo://session-changed","payload":null})");
  auto parsed = parse_page_frame(R"({"type":"emit","event":"ask://x","payload":{"b":1,"a":2}})");
  auto& emit = std::get<EmitFrame>(std::get<PageFrame>(parsed));
  EXPECT_EQ(emit.event, "ask://x");
  EXPECT_EQ(emit.payload.text, R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace lumo::shell::detail
