/*
 * Tests a pull reader for JSON: open turns the whole text into a tape of 64-bit words, then calls
 * such as begin_object, next_member and the read functions walk it in document order. Two
 * tokenisers can build the tape, a fast one and a tracked one, so the tests compare their tapes
 * and check errors over both. A read of the wrong kind fails with a message and leaves the value
 * in place, which several tests use to read it again as another kind.
 */
#include "base/JsonReader.h"

#include "Matchers.h"
#include "base/detail/JsonTape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace lumo::base {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;

// The top byte of a tape word is its type and the low 56 bits are, for a string, an offset into
// tape.strings. There a 4-byte size stands before the characters. The view returned points into
// the tape and lasts no longer than it.
std::string_view string_in(const JsonReader::Tape& tape, std::uint64_t word) {
  const std::uint8_t* at = tape.strings + (word & 0x00FFFFFFFFFFFFFF);
  std::uint32_t size;
  // Copied rather than read through a cast pointer, since the offset need not be aligned for a
  // 32-bit integer.
  std::memcpy(&size, at, sizeof size);
  return {reinterpret_cast<const char*>(at + sizeof size), size};
}

// An error's position comes from the tracked tokeniser's reading of the same text, so both must
// lay out the same words for every text simdjson takes.
TEST(JsonReader, BothTokenisersLayTheSameTape) {
  const char* const texts[] = {
      R"({"a": 1, "b": [true, false, null], "c": {}, "d": [], "e": {"f": [[], {}]}})",
      R"([0, -0, 1, -1, 9223372036854775807, 9223372036854775808, 18446744073709551615, -9223372036854775808])",
      R"([1.5, -0.0, 1e300, 2.5e-300, 0.1, 1E2])",
      R"(["", "plain", "caf\u00e9 \ud83d\ude00", "tab\tquote\"slash\\/", "nul\u0000byte", "√ ünïcode"])",
      " \r\n\t\"top\"\n",
      "42",
      "null",
      R"({"dup": 1, "dup": 2})",
  };
  for (const char* text : texts) {
    const auto fast = detail::fast_json_tape(text);
    ASSERT_TRUE(fast) << text;
    ASSIGN_OR_FAIL(auto tracked, detail::tracked_json_tape(text));
    // The low half of the first word holds the number of words in the tape.
    const std::size_t words = fast->words[0] & 0xFFFFFFFF;
    ASSERT_EQ(tracked->own_words.size(), words) << text;
    for (std::size_t i = 0; i < words; ++i) {
      const std::uint64_t a = fast->words[i];
      const std::uint64_t b = tracked->words[i];
      const char type = static_cast<char>(a >> 56);
      // Strings are compared by content, because the two tapes may keep them at different offsets.
      // If only one side is a string, the type bytes differ and the plain comparison below fails.
      if (type == '"' && (b >> 56) == '"') {
        EXPECT_EQ(string_in(*fast, a), string_in(*tracked, b)) << text << " word " << i;
        continue;
      }
      EXPECT_EQ(a, b) << text << " word " << i;
      // A number takes a type word and then a word with its raw value. The value must be stepped
      // over here, or the next round would take its top byte for a type.
      if (type == 'l' || type == 'u' || type == 'd') {
        ++i;
        EXPECT_EQ(fast->words[i], tracked->words[i]) << text << " value word " << i;
      }
    }
  }
}

// Integers beyond 64 bits are JSON; simdjson refuses them, so such a text is read by the
// tracked tokeniser, whole.
TEST(JsonReader, IntegersBeyond64BitsAreNumbers) {
  ASSIGN_OR_FAIL(auto reader, JsonReader::open(R"({"big": 18446744073709551616, "small": -9223372036854775809})"));
  ASSERT_TRUE(reader.begin_object());
  EXPECT_EQ(reader.next_member(), "big");
  EXPECT_EQ(reader.peek(), JsonToken::Number);
  // The 20 digits fill columns 9 to 28, so the position just past them is 29. The refused number
  // is then read as a double on the next line.
  EXPECT_THAT(reader.read_u64(),
              FailsWith("\"big\": expected an unsigned 64-bit integer, found 18446744073709551616 at line 1, column 29"));
  EXPECT_THAT(reader.read_f64(), HasValue(18446744073709551616.0));
  EXPECT_EQ(reader.next_member(), "small");
  // The nearest double is -9223372036854775808, and the literal here rounds to the same value.
  EXPECT_THAT(reader.read_f64(), HasValue(-9223372036854775809.0));
  EXPECT_EQ(reader.next_member(), std::nullopt);
  EXPECT_TRUE(reader.at_end());
}

// Each integer kind takes its whole range and nothing past either end; a refused value stays in
// place for another read. An error names the position just past the number, as nlohmann does.
TEST(JsonReader, IntegerKindsTakeExactlyTheirRange) {
  ASSIGN_OR_FAIL(
      auto reader,
      JsonReader::open("[65535, 65536, 4294967295, 4294967296, -1, 18446744073709551615, "
                       "-2147483648, -2147483649, 2147483647, 9223372036854775807, 9223372036854775808]"));
  // The reads below follow the list in order and need no next_element between them. Where one
  // fails, the next takes the same number with a wider or a signed kind: 65536 fills columns 9 to
  // 13, is refused as 16-bit at column 14, and is then read as 32-bit.
  ASSERT_TRUE(reader.begin_array());
  EXPECT_THAT(reader.read_u16(), HasValue(65535u));
  EXPECT_THAT(reader.read_u16(),
              FailsWith("expected an unsigned 16-bit integer, found 65536 at line 1, column 14"));
  EXPECT_THAT(reader.read_u32(), HasValue(65536u));
  EXPECT_THAT(reader.read_u32(), HasValue(4294967295u));
  EXPECT_THAT(reader.read_u32(),
              FailsWith("expected an unsigned 32-bit integer, found 4294967296 at line 1, column 38"));
  EXPECT_THAT(reader.read_u64(), HasValue(4294967296u));
  EXPECT_THAT(reader.read_u64(),
              FailsWith("expected an unsigned 64-bit integer, found -1 at line 1, column 42"));
  EXPECT_THAT(reader.read_i32(), HasValue(-1));
  EXPECT_THAT(reader.read_i64(),
              FailsWith("expected a signed 64-bit integer, found 18446744073709551615 at line 1, column 64"));
  EXPECT_THAT(reader.read_u64(), HasValue(18446744073709551615u));
  EXPECT_THAT(reader.read_i32(), HasValue(-2147483648));
  EXPECT_THAT(reader.read_i32(),
              FailsWith("expected a signed 32-bit integer, found -2147483649 at line 1, column 90"));
  EXPECT_THAT(reader.read_i64(), HasValue(-2147483649));
  EXPECT_THAT(reader.read_i32(), HasValue(2147483647));
  EXPECT_THAT(reader.read_i64(), HasValue(9223372036854775807));
  EXPECT_THAT(reader.read_i64(),
              FailsWith("expected a signed 64-bit integer, found 9223372036854775808 at line 1, column 144"));
  EXPECT_THAT(reader.read_f64(), HasValue(9223372036854775808.0));
  EXPECT_FALSE(reader.next_element());
  EXPECT_TRUE(reader.at_end());
}

// Numbers take two words of the tape; errors still name the token read last or next.
TEST(JsonReader, ErrorsAfterNumbersNameTheRightToken) {
  for (const char* tail : {"", R"(, "z": 100000000000000000000)"}) {  // fast tape, tracked tape
    const std::string text = std::string("{\"a\": 12,\n \"b\": 3.5, \"c\": \"x\"") + tail + "}";
    ASSIGN_OR_FAIL(auto reader, JsonReader::open(text));
    ASSERT_TRUE(reader.begin_object());
    reader.next_member();
    EXPECT_THAT(reader.read_u64(), HasValue(12u)) << tail;
    // Names the 12 just read, in columns 7 and 8, and not the member that comes next.
    EXPECT_EQ(reader.error_at_previous("after a").message(), "after a at line 1, column 9") << tail;
    reader.next_member();
    EXPECT_THAT(reader.read_bool(), FailsWith("\"b\": expected true or false, found 3.5 at line 2, column 10")) << tail;
    // The refused 3.5 is still the current value, so it has to be passed over before the next
    // member can be asked for.
    reader.skip();
    reader.next_member();
    // For a string the position is its closing quote, not one past it: "x" fills columns 17 to 19.
    EXPECT_THAT(reader.read_f64(), FailsWith("\"c\": expected a number, found a string at line 2, column 19")) << tail;
  }
}

// A NUL byte anywhere is refused where it is, also where the fast tokeniser alone looks.
TEST(JsonReader, ANulByteAnywhereIsRefusedWhereItIs) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {std::string("\0{}", 3), "a NUL byte is not JSON at line 1, column 1"},
      {std::string("{\"a\":\"x\0y\"}", 11), "a NUL byte is not JSON at line 1, column 8"},
      {std::string("[1,\0 2]", 7), "a NUL byte is not JSON at line 1, column 4"},
      {std::string("[1\0]", 4), "a NUL byte is not JSON at line 1, column 3"},
      {std::string("{\"a\":1}\0", 8), "a NUL byte is not JSON at line 1, column 8"},
      {std::string("{\"a\":1}\0 junk", 12), "a NUL byte is not JSON at line 1, column 8"},
      {std::string("{\"a\":1}\n\0", 9), "a NUL byte is not JSON at line 2, column 1"},
  };
  for (const Case& c : cases)
    EXPECT_THAT(JsonReader::open(c.text), FailsWith(c.message)) << c.text.size();
}

// Texts point into buffers a reader leases; they stay put while any copy of the reader lives,
// whatever other readers open and close meanwhile, on any thread.
TEST(JsonReader, ReadersKeepTheirTextsWhileOthersComeAndGo) {
  std::optional<JsonReader> first;
  {
    ASSIGN_OR_FAIL(auto reader, JsonReader::open(R"({"name": "first"})"));
    ASSERT_TRUE(reader.begin_object());
    // The copy is made inside the object, so it goes on from there without another begin_object.
    // The original reader ends with this block, which leaves the copy alone to hold the buffers.
    first = reader;
  }
  const auto name = first->next_member();
  for (int i = 0; i < 8; ++i) {
    ASSIGN_OR_FAIL(auto other, JsonReader::open(R"({"other": "x"})"));
    ASSERT_TRUE(other.begin_object());
    EXPECT_EQ(other.next_member(), "other");
  }
  // Checked after eight other readers have come and gone: had they been given the same buffer, the
  // name would have been overwritten.
  EXPECT_EQ(name, "name");
  EXPECT_THAT(first->read_text(), HasValue(std::string("first")));

  std::vector<std::thread> threads;
  std::vector<int> read(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&read, t] {
      // Each thread has its own number and letter, 2 and a hundred times "c" for t = 2, so text
      // from another thread's buffer would not match.
      const std::string text = R"({"n": )" + std::to_string(t) + R"(, "s": ")" + std::string(100, 'a' + t) + "\"}";
      for (int i = 0; i < 200; ++i) {
        auto reader = JsonReader::open(text);
        if (!reader || !reader->begin_object()) return;
        reader->next_member();
        auto n = reader->read_u64();
        reader->next_member();
        auto s = reader->read_text();
        // Each thread counts in its own element and the vector does not grow, so no lock is
        // needed. The counts are read after the joins, and a round that fails leaves its count
        // below 200.
        if (n && *n == static_cast<std::uint64_t>(t) && s && *s == std::string(100, 'a' + t)) ++read[t];
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(read, std::vector<int>(4, 200));
}

}  // namespace
}  // namespace lumo::base
