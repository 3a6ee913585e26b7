/*
 * Compares the compact JSON reply for queued requests with exact text, from an empty list to
 * strings that need escaping.
 */
#include "records/QueuedRequest.h"

#include <gtest/gtest.h>

namespace lumo::records {
namespace {

TEST(QueuedRequest, ListReplies) {
  EXPECT_EQ(queued_request_list_reply({}), "[]");
  QueuedRequest typed{"0b6c5a0e-3f2d-4e8b-9a61-2d7f4c1e8b90", "fix it", {}, 1700000000000, false};
  EXPECT_EQ(queued_request_list_reply({typed}),
            R"([{"id":"0b6c5a0e-3f2d-4e8b-9a61-2d7f4c1e8b90","text":"fix it","paths":[],"ts":1700000000000,)"
            R"("voice":false}])");
  // JSON escapes for quotes, backslashes and control characters; other text as UTF-8.
  QueuedRequest spoken{"id2", "say \"hi\" \\ now\n\x01 — ü", {"C:\\a b.png", "/p/ü.txt"}, 0, true};
  EXPECT_EQ(queued_request_list_reply({typed, spoken}),
            R"([{"id":"0b6c5a0e-3f2d-4e8b-9a61-2d7f4c1e8b90","text":"fix it","paths":[],"ts":1700000000000,)"
            R"("voice":false},{"id":"id2","text":"say \"hi\" \\ now\n\u0001 — ü","paths":["C:\\a b.png",)"
            R"("/p/ü.txt"],"ts":0,"voice":true}])");
}

}  // namespace
}  // namespace lumo::records
