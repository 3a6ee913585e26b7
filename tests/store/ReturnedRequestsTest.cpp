#include "store/ReturnedRequests.h"

#include "Matchers.h"
#include "StoreFixture.h"

#include <gmock/gmock.h>

#include <fstream>

namespace lumo::store {
namespace {

using ReturnedRequestsTest = StoreTest;

records::QueuedRequest request(std::string id, std::string text) {
  return records::QueuedRequest{.id = std::move(id), .text = std::move(text), .paths = {"/p/a.png"}, .ts = 5};
}

// Two stops of one quit keep their requests in order; taking them empties the chat's list, and a
// chat with none kept, or a deleted one, has none.
TEST_F(ReturnedRequestsTest, KeptRequestsAreTakenOnceInOrder) {
  make_chat("c1");
  EXPECT_TRUE(take_kept_returned_requests(data, folder, "c1").empty());
  ASSERT_TRUE(keep_returned_requests(data, folder, "c1", {request("a", "First")}));
  ASSERT_TRUE(keep_returned_requests(data, folder, "c1", {request("b", "Second"), request("c", "Third")}));
  const std::vector<records::QueuedRequest> taken = take_kept_returned_requests(data, folder, "c1");
  EXPECT_EQ(taken, (std::vector<records::QueuedRequest>{request("a", "First"), request("b", "Second"),
                                                        request("c", "Third")}));
  EXPECT_TRUE(take_kept_returned_requests(data, folder, "c1").empty());
  EXPECT_TRUE(keep_returned_requests(data, folder, "gone", {request("a", "First")}));
  EXPECT_FALSE(std::filesystem::exists(chat_dir("gone")));
}

// A damaged entry costs only itself.
TEST_F(ReturnedRequestsTest, ADamagedEntryIsSkipped) {
  make_chat("c1");
  std::ofstream(chat_dir("c1") / "returned.json") << R"([{"id":"a","text":7},{"id":"b","text":"Kept"}])";
  const std::vector<records::QueuedRequest> taken = take_kept_returned_requests(data, folder, "c1");
  ASSERT_EQ(taken.size(), 1U);
  EXPECT_EQ(taken[0].text, "Kept");
}

}  // namespace
}  // namespace lumo::store
