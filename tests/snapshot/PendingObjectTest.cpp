// A git object written on its own thread, waited for by more than one caller at once.
#include "snapshot/PendingObject.h"

#include "CaptureLogger.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace lumo::snapshot {
namespace {

// A snapshot's tree is waited for by its commit's writer and by the restore that reads it, on two
// threads: both get the one answer, and the object is written once.
TEST(PendingObjectTest, CallersWaitingTogetherAllGetTheOneAnswer) {
  testing::CaptureLogger log;
  for (int round = 0; round < 50; ++round) {
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<int> writes = 0;
    auto pending = PendingObject::start(
        [&]() -> Result<std::string> {
          released.wait();
          ++writes;
          return std::string("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
        },
        log);
    std::vector<std::future<Result<std::string>>> takers;
    for (int n = 0; n < 3; ++n) takers.push_back(std::async(std::launch::async, [&pending] { return pending->take(); }));
    go.set_value();
    for (auto& taker : takers) EXPECT_EQ(taker.get(), std::string("4b825dc642cb6eb9a060e54bf8d69288fbee4904"));
    EXPECT_EQ(pending->take(), std::string("4b825dc642cb6eb9a060e54bf8d69288fbee4904"));
    EXPECT_EQ(writes, 1);
  }
}

}  // namespace
}  // namespace lumo::snapshot
