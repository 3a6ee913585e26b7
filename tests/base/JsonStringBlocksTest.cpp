#include "base/detail/JsonStringBlocks.h"

#include "base/JsonSkim.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

namespace lumo::base {
namespace {

// The AVX2 masks stand in for the SSE2 ones wherever the processor has AVX2, so they must agree
// on every byte value in every position.
TEST(JsonStringBlocks, BothWaysGiveTheSameMasks) {
  if (!detail::has_avx2()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 random(7);
  const std::string frequent = "\"\\/bfnrtu0aZ \x1f\x7f\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    char block[64];
    for (char& c : block)
      c = random() % 2 ? frequent[random() % frequent.size()] : static_cast<char>(random() % 256);
    ASSERT_EQ(detail::string_block_masks_avx2(block), detail::string_block_masks_sse2(block))
        << std::string(block, sizeof block);
  }
}

// Each way of scanning the blocks that the processor has must end (or stop) every string where
// the others do: texts of the bytes the scans tell apart, escapes of every kind among them.
TEST(JsonStringBlocks, EveryWayScansAlike) {
  const detail::BlockWay ways[] = {detail::BlockWay::Sse2, detail::BlockWay::Avx2, detail::BlockWay::Avx512};
  if (!detail::has_block_way(detail::BlockWay::Avx2)) GTEST_SKIP() << "one way only here";
  const std::string pieces[] = {"a",
                                "bcdefgh",
                                "\\n",
                                "\\t",
                                "\\r",
                                "\\/",
                                "\\b",
                                "\\f",
                                "\\\"",
                                "\\\\",
                                "\\u00e9",
                                "\\uD83D",
                                "\\udc00",
                                "\\u12G4",
                                "\\uD7FF",
                                "\\x",
                                "\"",
                                "\x01",
                                "\xC3\xA9",
                                "\x80",
                                "u0041",
                                "\xE2\x80\x94",
                                "\xF0\x9F\x98\x80",
                                "\xED\xA0\x80",
                                "\xE2\x82",
                                "\xF4\x90\x80\x80"};
  std::mt19937 random(512);
  for (int round = 0; round < 10000; ++round) {
    std::string text;
    for (std::size_t length = 1 + random() % 400; text.size() < length;)
      text += pieces[random() % 100 < 60 ? random() % 2 : random() % std::size(pieces)];
    const char* end = text.data() + text.size();
    bool first_escaped = false;
    const detail::StringBlockScan first =
        detail::scan_string_blocks(text.data(), end, &first_escaped, ways[0]);
    for (const auto way : ways) {
      if (!detail::has_block_way(way)) continue;
      bool escaped = false;
      const detail::StringBlockScan scan = detail::scan_string_blocks(text.data(), end, &escaped, way);
      ASSERT_EQ(scan.pos - text.data(), first.pos - text.data()) << static_cast<int>(way) << ": " << text;
      ASSERT_EQ(scan.closed, first.closed) << static_cast<int>(way) << ": " << text;
      ASSERT_EQ(escaped, first_escaped) << static_cast<int>(way) << ": " << text;
    }
  }
}

// "\u" escapes are passed over in the blocks when they are whole in one; one across a block's
// edge, a surrogate (paired or not) or a broken one goes to the byte-wise scan. Wherever they
// fall, the string must end where a full parser ends it, or be refused as it refuses it.
TEST(JsonStringBlocks, UnicodeEscapesAtEveryOffsetAgreeWithAFullParser) {
  // Other one-character escapes, and one that is none, in among them.
  const std::string pieces[] = {"\\u00e9", "\\u20AC", "\\uD83D\\uDE00", "\\uD800", "\\uDC00", "\\u12G4",
                                "\\u00", "\\\\u0041", "\\\"", "\\n", "\\t", "\\/", "\\x"};
  std::mt19937 random(11);
  int valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = "[\"" + std::string(random() % 70, 'a');
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
      text += pieces[random() % std::size(pieces)];
      text += std::string(random() % 8, 'b');
    }
    text += std::string(random() % 70, 'c') + "\"]";
    const bool accepted = nlohmann::json::accept(text);
    ASSERT_EQ(json_is_valid(text), accepted) << text;
    if (accepted) {
      ++valid;
      JsonElements elements(text);
      const auto first = elements.next();
      ASSERT_TRUE(first);
      ASSERT_EQ(decode_json_string(*first), nlohmann::json::parse(text)[0].get<std::string>()) << text;
    }
  }
  EXPECT_GT(valid, 2000);
  EXPECT_LT(valid, 18000);
}

// Every escape the blocks pass, and those they leave to the byte-wise scan, at every offset
// around a block's edge: at the start of a string, and after an escape that made the scan take
// the full masks of the blocks that follow, also where that run of blocks ends (a run is 64
// blocks, so an offset of 4096 bytes on from its start). Each string must be refused as a full
// parser refuses it, or decode as it does.
TEST(JsonStringBlocks, EscapesAtBlockEdgesAgreeWithAFullParser) {
  const std::string escapes[] = {
      "\\t", "\\r", "\\b", "\\f", "\\/", "\\n", "\\\"", "\\\\",
      "\\u00e9", "\\u20AC", "\\uD7FF", "\\uE000", "\\uFFFF", "\\ud83d\\ude00", "\\uDBFF\\uDFFF",
      // Refused: lone surrogates, a high one before no low one, broken digits, unknown escapes.
      "\\uD83D", "\\uDE00", "\\uD83D\\u0041", "\\uD83D\\uD83D", "\\uD83Dx\\uDE00",
      "\\uD83D\\\\uDE00", "\\u12G4", "\\u00\"", "\\x", "\\U00e9", "\\u", "\\\\\\"};
  // Before the escape: nothing, or a "\u" escape that makes the blocks after it take the full masks.
  const std::string leads[] = {"", "\\u00e9"};
  const std::size_t centres[] = {64, 128, 64 * 65, 64 * 66};
  int accepted = 0;
  for (const auto& lead : leads) {
    for (const std::size_t centre : centres) {
      for (std::size_t at = centre - 14; at <= centre + 2; ++at) {
        for (const auto& escape : escapes) {
          const std::string text =
              "[\"" + lead + std::string(at - lead.size(), 'a') + escape + std::string(90, 'z') + "\"]";
          const bool valid = nlohmann::json::accept(text);
          ASSERT_EQ(json_is_valid(text), valid) << escape << " at " << at << " after " << lead;
          if (!valid) continue;
          ++accepted;
          JsonElements elements(text);
          const auto first = elements.next();
          ASSERT_TRUE(first);
          ASSERT_EQ(decode_json_string(*first), nlohmann::json::parse(text)[0].get<std::string>())
              << escape << " at " << at << " after " << lead;
        }
      }
    }
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace lumo::base
