#include "base/JsonSkim.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lumo::base {
namespace {

// The full parser is the reference: the scan must accept exactly what it accepts. nlohmann
// also skips a byte order mark at the start and ends its input at a NUL byte, which a strict
// reader (and the scan) refuse.
bool reference_accepts(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return false;
  return nlohmann::json::accept(text);
}

TEST(JsonSkim, AcceptsExactlyWhatAFullParserAccepts) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"a":[1,-0,2.5e-3,1E+2,true,false,null,"x"],"b":{}})", true},
      {" \t\r\n[ ] \n", true},
      {"\"\\u00e9\\ud83d\\ude00\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", true},
      {"1e308", true},
      {"-1.7976931348623157e308", true},
      {"0.0000001e-400", true},  // underflow is not an error
      {"0e999999999999", true},
      {"", false},
      {"   ", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"1e", false},
      {"+1", false},
      {"1e309", false},  // beyond a double: refused, not infinity
      {"-2e308", false},
      {std::string(400, '9'), false},
      {"tru", false},
      {"nul", false},
      {"\"tab\there\"", false},  // control characters must be escaped
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {"\"\\udc00\"", false},           // a low surrogate alone
      {"\"\\ud800\"", false},           // a high surrogate alone
      {"\"\\ud800\\u0041\"", false},    // not followed by a low one
      {"\"\xC0\xAF\"", false},          // overlong
      {"\"\xED\xA0\x80\"", false},      // an encoded surrogate
      {"\"\xF4\x90\x80\x80\"", false},  // beyond U+10FFFF
      {"\"\xE2\x82\"", false},          // cut short
      {"\"open", false},
      {"{\"a\":1}}", false},
      {"[[[[]]]", false},
      {"{\"a\":1} x", false},
      {"\xEF\xBB\xBF{}", false},
      {std::string("[1]\0", 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reference_accepts(c.text), c.valid) << "reference: " << c.text;
    EXPECT_EQ(json_is_valid(c.text), c.valid) << c.text;
  }
  // Nesting far deeper than any recursion would survive.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(json_is_valid(deep));
  EXPECT_FALSE(json_is_valid(deep.substr(1)));
}

// Random damage to a few realistic lines: every result must be judged as the full parser does.
TEST(JsonSkim, AgreesWithAFullParserOnDamagedLines) {
  const std::vector<std::string> seeds = {
      R"({"type":"assistant","timestamp":"2025-01-02T03:04:05.678Z","message":{"role":"assistant","content":[{"type":"text","text":"Done.\nAll \"tests\" pass: 100%"},{"type":"tool_use","input":{"path":"/a/b","n":[1,2.5,-3e2]}}]}})",
      R"({"timestamp":"2025-05-01T10:00:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1746100000},"secondary":null}}})",
      "{\"sessionId\":\"g-1\",\"content\":[{\"text\":\"h\\u00e9llo \xE2\x82\xAC "
      "\\ud83d\\ude00\"}],\"$set\":{\"lastUpdated\":\"x\"}}",
  };
  const std::string alphabet = "{}[]\":,\\ 0123456789.eE+-tfnrul\x01\x7f\x80\xC3\xA9\xED\xF0\t\n";
  std::mt19937 random(20250101);
  int checked = 0;
  for (const auto& seed : seeds) {
    for (int round = 0; round < 4000; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        switch (random() % 4) {
          case 0:
            text[at] = alphabet[random() % alphabet.size()];
            break;
          case 1:
            text.insert(at, 1, alphabet[random() % alphabet.size()]);
            break;
          case 2:
            text.erase(at, 1);
            break;
          default:
            text.resize(at);
            break;
        }
      }
      ASSERT_EQ(json_is_valid(text), reference_accepts(text)) << text;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 12000);
}

// Long strings are scanned 64 bytes at a time; runs of backslashes, quotes and other escapes
// across the blocks' edges must end the string exactly where a full parser ends it.
TEST(JsonSkim, LongStringsAgreeWithAFullParser) {
  // Pieces the block scan passes, pieces that send it to the byte-wise scan, and faults.
  const std::string plain[] = {"a", "\\\\", "\\\"", "\\n", "\\/", "\\\\\\\"", "bcdefgh"};
  const std::string slow[] = {"\\u00e9", "\\ud83d\\ude00", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80"};
  const std::string risky[] = {"\"", "\\", "\\x", "\x01", "\\u12", "\xE9", "\xED\xA0\x80", "\xE2\x82"};
  std::mt19937 random(64);
  int valid_texts = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text = "[\"";
    const std::size_t length = 40 + random() % 260;
    while (text.size() < length) {
      // Mostly plain pieces, so that many strings run long before their first fault.
      const auto dice = random() % 100;
      text += dice < 1   ? risky[random() % std::size(risky)]
              : dice < 5 ? slow[random() % std::size(slow)]
                         : plain[random() % std::size(plain)];
    }
    text += random() % 2 ? "\"]" : "\",\"x\"]";
    ASSERT_EQ(json_is_valid(text), reference_accepts(text)) << text;
    if (reference_accepts(text)) {
      ++valid_texts;
      JsonElements elements(text);
      const auto first = elements.next();
      ASSERT_TRUE(first);
      EXPECT_EQ(decode_json_string(*first), nlohmann::json::parse(text)[0].get<std::string>()) << text;
    }
  }
  EXPECT_GT(valid_texts, 1000);
  EXPECT_LT(valid_texts, 5000);
}

TEST(JsonSkim, PicksTheRawTextOfTheMembersAskedFor) {
  std::array<std::string_view, 4> values{};
  const std::string text =
      R"( {"type":"user", "typ\u0065":"later" ,"message":{"content":[1, {"x":"}"}]},"n":-1.5e3,"skip":[{}]} )";
  ASSERT_EQ(json_pick_members(text, {"type", "message", "n", "missing"}, values), SkimResult::Object);
  EXPECT_EQ(values[0], "\"later\"");  // the later of two equal keys, one written with an escape
  EXPECT_EQ(values[1], R"({"content":[1, {"x":"}"}]})");
  EXPECT_EQ(values[2], "-1.5e3");
  EXPECT_TRUE(values[3].empty());

  EXPECT_EQ(json_pick_members("[1]", {"type"}, values), SkimResult::NotObject);
  EXPECT_EQ(json_pick_members("\"s\"", {"type"}, values), SkimResult::NotObject);
  // A broken value anywhere spoils the whole text, also after the members asked for.
  EXPECT_EQ(json_pick_members(R"({"type":"user","x":[1,}])", {"type"}, values), SkimResult::NotJson);
  EXPECT_TRUE(values[0].empty());
  EXPECT_EQ(json_pick_members(R"({"type":"user"}{})", {"type"}, values), SkimResult::NotJson);
  EXPECT_EQ(json_pick_members("{}", {"type"}, values), SkimResult::Object);
  EXPECT_TRUE(values[0].empty());
}

TEST(JsonSkim, DecodesStringsAsAFullParserDoes) {
  const std::string texts[] = {
      R"("plain")",      R"("")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000\u00e9\u20ac\ud83d\ude00")",
      "\"caf\xC3\xA9\"",
  };
  for (const auto& text : texts) {
    auto decoded = decode_json_string(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, nlohmann::json::parse(text).get<std::string>()) << text;
    // A value of checked text is decoded the same without its check.
    EXPECT_EQ(decode_json_string(text, JsonTrust::Checked), decoded) << text;
    EXPECT_TRUE(json_string_equals(text, *decoded)) << text;
  }
  EXPECT_FALSE(decode_json_string("12"));
  EXPECT_FALSE(decode_json_string("12", JsonTrust::Checked));
  EXPECT_FALSE(decode_json_string(R"("\ud800")"));
  EXPECT_FALSE(json_string_equals("12", "12"));
  EXPECT_FALSE(json_string_equals(R"("text ")", "text"));
  EXPECT_TRUE(json_string_equals(R"("t\u0065xt")", "text"));
}

TEST(JsonSkim, WalksTheElementsOfAnArray) {
  JsonElements elements(R"( [ {"a":[1,2]} , "x,y" ,3,[]] )");
  std::vector<std::string_view> seen;
  while (auto element = elements.next())
    seen.push_back(*element);
  EXPECT_EQ(seen, (std::vector<std::string_view>{R"({"a":[1,2]})", "\"x,y\"", "3", "[]"}));

  // Objects' members are taken on the way; other elements give none.
  JsonElements parts(R"([{"type":"image","text":1},"plain",{"text":"b","type":"text"}])");
  std::array<std::string_view, 2> part{};
  std::vector<std::pair<std::string_view, std::string_view>> picked;
  while (parts.next_object({"type", "text"}, part))
    picked.emplace_back(part[0], part[1]);
  EXPECT_EQ(picked, (std::vector<std::pair<std::string_view, std::string_view>>{
                        {"\"image\"", "1"}, {"", ""}, {"\"text\"", "\"b\""}}));

  for (const std::string_view not_an_array : {"[]", " [ ] ", "{}", "\"[1]\"", "[", "[,1]", ""}) {
    JsonElements none(not_an_array);
    EXPECT_FALSE(none.next()) << not_an_array;
  }
}

// Checked text is only walked; whatever it holds, the walk stays inside it and ends.
TEST(JsonSkim, WalkingCheckedTextStaysInside) {
  std::array<std::string_view, 2> values{};
  const std::string text = R"({"a":"x\\","b":{"c":"\"}"},"d":[1,{"e":2}]})";
  ASSERT_EQ(json_pick_members(text, {"b", "d"}, values, JsonTrust::Checked), SkimResult::Object);
  EXPECT_EQ(values[0], R"({"c":"\"}"})");
  EXPECT_EQ(values[1], R"([1,{"e":2}])");

  std::mt19937 random(7);
  const std::string alphabet = "{}[]\":,\\ 1x";
  for (int round = 0; round < 20000; ++round) {
    std::string junk(random() % 24, ' ');
    for (char& c : junk)
      c = alphabet[random() % alphabet.size()];
    const std::string_view view = junk;
    json_pick_members(view, {"a"}, values, JsonTrust::Checked);
    for (const auto value : values) {
      if (!value.empty()) {
        EXPECT_GE(value.data(), view.data());
        EXPECT_LE(value.data() + value.size(), view.data() + view.size());
      }
    }
    JsonElements elements(view);
    for (int n = 0; n < 30 && elements.next(); ++n) {
    }
  }

  // Texts cut right after "[" or ",", each alone in a buffer of its exact size, so that a look
  // one byte past the end is caught (a short std::string would hide it in its inline buffer).
  for (const std::string_view cut : {"[", " [ ", "[1,", "[1, ", R"([{"a":1},)"}) {
    const auto buffer = std::make_unique<char[]>(cut.size());
    std::copy(cut.begin(), cut.end(), buffer.get());
    const std::string_view exact(buffer.get(), cut.size());
    JsonElements elements(exact);
    std::size_t seen = 0;
    while (elements.next_object({"a"}, values))
      ++seen;
    EXPECT_LE(seen, 1u) << cut;
  }
}

// What a reader takes from a chat message's line: members of the line, and of its "message" the
// "content" and the first text part.
struct MessageLinePick {
  SkimResult result = SkimResult::NotJson;
  std::array<std::string_view, 3> members{};  // type, message, timestamp
  std::array<std::string_view, 1> content{};
  std::array<std::string_view, 2> text_part{};  // type, text
  bool operator==(const MessageLinePick&) const = default;
};

bool is_text_part(std::span<const std::string_view> part) {
  return json_string_equals(part[0], "text") && json_is_string(part[1]);
}

// In one pass, as the readers of session lines pick them.
MessageLinePick pick_in_one_pass(std::string_view line) {
  MessageLinePick pick;
  const JsonInnerPick inner{.member = 1,
                            .keys = {"content"},
                            .values = pick.content,
                            .array = 0,
                            .element_keys = {"type", "text"},
                            .element_values = pick.text_part,
                            .accept = &is_text_part};
  pick.result = json_pick_members(line, {"type", "message", "timestamp"}, pick.members, inner);
  return pick;
}

// The same the way readers took it before: the line checked and picked, then the message walked
// again as checked text.
MessageLinePick pick_in_two_passes(std::string_view line) {
  MessageLinePick pick;
  pick.result = json_pick_members(line, {"type", "message", "timestamp"}, pick.members);
  if (pick.result != SkimResult::Object) return pick;
  if (json_pick_members(pick.members[1], {"content"}, pick.content, JsonTrust::Checked) != SkimResult::Object)
    return pick;
  JsonElements elements(pick.content[0]);
  std::array<std::string_view, 2> part{};
  while (elements.next_object({"type", "text"}, part)) {
    if (is_text_part(part)) {
      pick.text_part = part;
      break;
    }
  }
  return pick;
}

std::string describe(const MessageLinePick& pick) {
  std::string text = "result " + std::to_string(static_cast<int>(pick.result));
  for (const auto value : pick.members)
    text += " | " + std::string(value);
  text += " | content " + std::string(pick.content[0]);
  return text + " | part " + std::string(pick.text_part[0]) + " " + std::string(pick.text_part[1]);
}

TEST(JsonSkim, InnerPickTakesAMessagesFirstTextPart) {
  struct Case {
    std::string line;
    std::string_view content;
    std::string_view part_text;
  };
  const Case cases[] = {
      {R"({"message":{"content":[{"type":"tool_use","text":"no"},7,{"text":"yes","type":"text"}]}})",
       R"([{"type":"tool_use","text":"no"},7,{"text":"yes","type":"text"}])", R"("yes")"},
      {R"({"message":{"content":"plain"}})", R"("plain")", ""},
      // A repeated key counts by its later value, at each level.
      {R"({"message":{"content":[{"type":"text","text":"a"}]},"message":{"role":"user"}})", "", ""},
      {R"({"message":{"content":[{"type":"text","text":"a"}],"cont\u0065nt":"b"}})", R"("b")", ""},
      {R"({"message":{"content":[{"type":"text","text":"a","text":"b"}]}})",
       R"([{"type":"text","text":"a","text":"b"}])", R"("b")"},
      // A "message" or "content" further down is none of the line's.
      {R"({"x":{"message":{"content":"deep"}},"message":{"other":{"content":"deep"}}})", "", ""},
      {R"({"message":[{"content":"not an object"}]})", "", ""},
      {R"({"message":{"content":[{"type":"text","text":1}]}})", R"([{"type":"text","text":1}])", ""},
  };
  for (const auto& c : cases) {
    const MessageLinePick pick = pick_in_one_pass(c.line);
    ASSERT_EQ(pick.result, SkimResult::Object) << c.line;
    EXPECT_EQ(pick.content[0], c.content) << c.line;
    EXPECT_EQ(pick.text_part[1], c.part_text) << c.line;
    EXPECT_EQ(pick, pick_in_two_passes(c.line)) << c.line;
  }
  // A fault after the message spoils the line and leaves every value empty.
  const MessageLinePick broken =
      pick_in_one_pass(R"({"message":{"content":[{"type":"text","text":"a"}]},"x":[1,]})");
  EXPECT_EQ(broken, MessageLinePick{});
}

// The one pass must judge and pick every line as the two passes did: lines damaged at random,
// and (on a machine that has them) real agents' session files.
TEST(JsonSkim, InnerPickAgreesWithTwoPassesOnDamagedLines) {
  const std::string seeds[] = {
      R"({"type":"assistant","timestamp":"2025-01-02T03:04:05.678Z","message":{"role":"assistant","content":[{"type":"tool_use","input":{"content":"x\n\"y\""}},{"type":"text","text":"Done.\nAll \"tests\" pass"}]}})",
      R"({"type":"user","message":{"role":"user","content":"fix the login t\u00e9st"},"message":{"content":[{"text":"b","type":"text"}]}})",
      "{\"message\":{\"cont\\u0065nt\":[{\"type\":\"text\",\"text\":\"caf\xC3\xA9 "
      "\\ud83d\\ude00\"}]},\"type\":\"user\"}",
  };
  const std::string alphabet = "{}[]\":,\\ 0123456789.eE+-tfnrul\x01\x7f\x80\xC3\xA9\xED\xF0\t\n";
  std::mt19937 random(34);
  int objects = 0;
  for (const auto& seed : seeds) {
    ASSERT_EQ(pick_in_one_pass(seed).result, SkimResult::Object) << seed;
    for (int round = 0; round < 2500; ++round) {
      std::string text = seed;
      for (int e = 1 + static_cast<int>(random() % 3); e > 0 && !text.empty(); --e) {
        const std::size_t at = random() % text.size();
        switch (random() % 4) {
          case 0:
            text[at] = alphabet[random() % alphabet.size()];
            break;
          case 1:
            text.insert(at, 1, alphabet[random() % alphabet.size()]);
            break;
          case 2:
            text.erase(at, 1);
            break;
          default:
            text.resize(at);
            break;
        }
      }
      const MessageLinePick one = pick_in_one_pass(text);
      ASSERT_EQ(one, pick_in_two_passes(text)) << text << "\n" << describe(one);
      ASSERT_EQ(one.result == SkimResult::NotJson, !reference_accepts(text)) << text;
      objects += one.result == SkimResult::Object;
    }
  }
  EXPECT_GT(objects, 600);
}

// Real session files of the agents, kept on the development machine beside the repository and
// never part of it.
const std::filesystem::path kAgentSessionsFolder =
    std::filesystem::path(__FILE__).parent_path() / "../../../shared/agent-sessions";

TEST(JsonSkim, InnerPickAgreesWithTwoPassesOnAgentSessionFiles) {
  std::error_code error;
  if (!std::filesystem::is_directory(kAgentSessionsFolder, error))
    GTEST_SKIP() << "no agent session files here";
  std::size_t lines = 0;
  for (std::filesystem::recursive_directory_iterator it(kAgentSessionsFolder, error), end;
       !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || it->path().extension() != ".jsonl") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      ASSERT_EQ(pick_in_one_pass(line), pick_in_two_passes(line))
          << it->path() << ": " << line.substr(0, 200);
    }
  }
  EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace lumo::base
