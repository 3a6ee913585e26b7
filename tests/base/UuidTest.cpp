#include "base/Uuid.h"

#include "base/Ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumo::base {
namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(Uuid, RandomVersionFourInCanonicalForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string uuid = new_uuid_v4();
    SCOPED_TRACE(uuid);
    ASSERT_EQ(uuid.size(), 36u);
    for (std::size_t at = 0; at < uuid.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(uuid[at], '-');
      } else {
        EXPECT_TRUE(is_lower_hex(uuid[at])) << "at " << at;
      }
    }
    EXPECT_EQ(uuid[14], '4');                                          // version
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);  // RFC 4122 variant
    EXPECT_TRUE(is_valid_chat_id(uuid));
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace lumo::base
