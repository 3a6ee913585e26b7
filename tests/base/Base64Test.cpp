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
    EXPECT_THAT(base64_decode(c.text), HasValue(c.bytes)) << c.text;
  }
}

TEST(Base64, DecodingRefusesWhatIsNotStrictBase64) {
  for (const char* text : {"Zg=", "Zg", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Z=9v", "=Zm9"})
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

}  // namespace
}  // namespace lumo::base
