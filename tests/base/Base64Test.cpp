#include "base/Base64.h"

#include "Matchers.h"

#include <gtest/gtest.h>

namespace lumo::base {
namespace {

using lumo::testing::HasValue;

TEST(Base64, RoundTripsTheRfcVectorsAndBinaryBytes) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe>?", 5), "AP/+Pj8="},  // NUL, high bytes, and both "+" and "/"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    std::string after_head = R"({"data":")";
    base64_encode_append(c.bytes, after_head);
    EXPECT_EQ(after_head, std::string(R"({"data":")") + c.text);  // what was there stays
    EXPECT_THAT(base64_decode(c.text), HasValue(c.bytes)) << c.text;
  }
}

TEST(Base64, DecodingRefusesWhatIsNotStrictBase64) {
  for (const char* text : {"Zg=", "Zg", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Z=9v", "=Zm9"})
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

// Long texts go through the wide decoder: every length round-trips, and a character outside the
// alphabet is refused wherever it stands, in a wide block or in the rest.
TEST(Base64, LongTextsDecodeAndAnyForeignCharacterIsRefused) {
  std::string bytes;
  for (int i = 0; i < 400; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string part = bytes.substr(0, length);
    ASSERT_THAT(base64_decode(base64_encode(part)), HasValue(part)) << length;
  }
  const std::string text = base64_encode(bytes.substr(0, 300));  // 400 characters
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at : {0u, 5u, 31u, 32u, 200u, 350u, 389u, 398u}) {
    for (int c = 0; c < 256; ++c) {
      std::string changed = text;
      changed[at] = static_cast<char>(c);
      const bool valid = alphabet.find(static_cast<char>(c)) != std::string::npos;
      EXPECT_EQ(base64_decode_into(changed, out), valid) << "character " << c << " at " << at;
    }
  }
}

}  // namespace
}  // namespace lumo::base
