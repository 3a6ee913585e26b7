// Real-time scheduling for an audio thread: what the answer says is what the thread got.
#include "platform/RealtimePriority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

namespace lumo::platform {
namespace {

TEST(RealtimePriorityTest, TheAnswerMatchesTheThreadsSchedulingAndOtherThreadsKeepTheirs) {
  RealtimeGrant grant;
  int policy = -1;
  std::thread audio([&] {
    grant = request_realtime_priority();
    policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  });
  audio.join();
  EXPECT_FALSE(grant.detail.empty());
  EXPECT_EQ(grant.granted, policy == SCHED_FIFO || policy == SCHED_RR) << grant.detail;
  EXPECT_EQ(::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
}

}  // namespace
}  // namespace lumo::platform
