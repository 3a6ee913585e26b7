/*
 * Checks the keys given to the lines of a day's voice log: a day, a colon and the line's position.
 * One test feeds lines through keyed_log_entry, the others build keys from numbers and parse them
 * back.
 */
#include "platform/VoiceLogKeys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace lumo::platform {
namespace {

TEST(VoiceLogKeysTest, LinesOfADayFileKeepTheirTruePositions) {
  const std::vector<std::string> lines = {
      R"({"t":1,"text":"hello"})", "", R"({"t":2,"text":)", "null", R"({"k":"old","t":3})", "[1,2]", R"("text")",
  };
  std::vector<std::string> keyed;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (auto entry = keyed_log_entry("2026-01-05", i, lines[i])) {
      EXPECT_EQ(entry->index, i);
      keyed.push_back(entry->value.dump());
    }
  // Only objects and null give an entry; the blank, the cut-off line, the array and the bare
  // string give none but still count, so null has 00003. An old "k" is overwritten where it
  // stands, a new one goes last.
  EXPECT_EQ(keyed, (std::vector<std::string>{R"({"t":1,"text":"hello","k":"2026-01-05:00000"})",
                                             R"({"k":"2026-01-05:00003"})", R"({"k":"2026-01-05:00004","t":3})"}));
}

TEST(VoiceLogKeysTest, KeysHaveAtLeastFiveDigits) {
  EXPECT_EQ(voice_log_line_key("2026-01-05", 11), "2026-01-05:00011");
  EXPECT_EQ(voice_log_line_key("2026-01-05", 123456), "2026-01-05:123456");
  EXPECT_EQ(keyed_log_entry("d", 123456, "{}")->value.get()["k"], "d:123456");
}

TEST(VoiceLogKeysTest, ParsingKeys) {
  struct Case {
    std::string_view key;
    std::optional<LineKey> parsed;
  };
  // A leading plus is accepted, but a second colon is not. The largest 64-bit number parses and
  // one more is refused, not wrapped.
  const Case cases[] = {
      {"2026-01-05:00042", LineKey{"2026-01-05", 42}},
      {":7", LineKey{"", 7}},
      {"d:+7", LineKey{"d", 7}},
      {"d:18446744073709551615", LineKey{"d", std::numeric_limits<std::uint64_t>::max()}},
      {"2026-01-05:", std::nullopt},
      {"2026-01-05:-1", std::nullopt},
      {"d:+", std::nullopt},
      {"d:-", std::nullopt},
      {"d: 7", std::nullopt},
      {"d:7x", std::nullopt},
      {"d:18446744073709551616", std::nullopt},
      {"a:b:3", std::nullopt},
      {"2026-01-05", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_line_key(c.key), c.parsed) << c.key;
}

}  // namespace
}  // namespace lumo::platform
