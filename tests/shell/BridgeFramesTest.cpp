// Where and in what order the bridge takes a page's frames, and its frame size limit (the
// fixture: BridgeFixture.h).
#include "BridgeFixture.h"

#include "shell/detail/Bridge.h"
#include "shell/detail/Frames.h"

#include <future>

namespace lumo::shell {
namespace {

using namespace std::chrono_literals;

// An invoke frame with its members in the page's order (type, id, cmd, args).
std::string invoke_frame(std::uint64_t id, const std::string& data, const std::string& command = "echo_args") {
  return R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + command + R"(","args":{"data":")" +
         data + "\"}}";
}

// A value handed over as kept goes out in a frame of the same bytes as a copied one, whole even
// when it is larger than the socket takes at once, and in its place among the page's replies.
TEST_F(BridgeTest, SendsAKeptValueAsTheSameFrameInItsTurn) {
  kept_text = Json{{"rows", std::string(4 * 1024 * 1024, 'r')}, {"end", "\u00e9"}}.dump();
  auto page = BridgeSocket::open(port, bridge_target("main"));
  ASSERT_TRUE(page->is_open());
  page->send(R"({"type":"invoke","id":1,"cmd":"kept_value","args":{}})");
  page->send(invoke_frame(2, "after"));
  page->send(R"({"type":"invoke","id":3,"cmd":"kept_value","args":{}})");
  for (std::uint64_t id : {1, 3}) {
    auto frame = page->receive();
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(*frame == detail::reply_frame(id, true, kept_text)) << frame->substr(0, 80) << " ... " << frame->size();
    if (id == 1) {
      EXPECT_EQ(Json::parse(page->receive().value_or("{}"))["id"], 2);
    }
  }
}

TEST_F(BridgeTest, ParsesLargeFramesOffTheIoThreadsKeepingEachPagesOrder) {
  auto page = BridgeSocket::open(port, bridge_target("main"));
  auto other = BridgeSocket::open(port, bridge_target("hub"));
  ASSERT_TRUE(page->is_open() && other->is_open());
  ASSERT_EQ(invoke(*page, 1, "echo_args")["id"], 1);

  // The only blocking thread is busy, so a large frame waits for it, and the page's later small
  // frame waits behind it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  runtime.spawn_blocking([released] { released.wait(); }, [](base::BlockingEnd) {});
  page->send(invoke_frame(2, std::string(100 * 1024, 'a')));
  page->send(invoke_frame(3, "small"));

  // Meanwhile the server answers other pages and requests.
  EXPECT_EQ(invoke(*other, 1, "echo_args")["id"], 1);
  EXPECT_EQ(http_request(port, "/?token=" + token).status, 303);
  auto first_reply = std::async(std::launch::async, [&] { return next(*page); });
  EXPECT_EQ(first_reply.wait_for(300ms), std::future_status::timeout) << "a frame was not held for the pool";

  release.set_value();
  Json second = first_reply.get();
  EXPECT_EQ(second["id"], 2);
  EXPECT_EQ(second["value"]["args"]["data"].get<std::string>().size(), 100u * 1024);
  EXPECT_EQ(next(*page)["value"]["args"]["data"], "small");
}

TEST_F(BridgeTest, TakesACallThatMayRunAnywhereOnItsIoThreadButNeverAheadOfItsPagesEarlierFrames) {
  auto page = BridgeSocket::open(port, bridge_target("main"));
  auto other = BridgeSocket::open(port, bridge_target("hub"));
  ASSERT_TRUE(page->is_open() && other->is_open());
  EXPECT_EQ(invoke(*page, 1, "echo_anywhere")["value"]["on_loop"], false);

  // The event loop is held, so a call it must take waits, and the page's next call waits behind
  // it even though it could run anywhere.
  std::promise<void> held, release;
  shell->post([&held, released = release.get_future().share()] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  page->send(invoke_frame(2, "loop", "echo_args"));
  page->send(invoke_frame(3, "anywhere", "echo_anywhere"));
  page->send(R"({"type":"invoke","id":4,"cmd":)");  // refused, and answered in its turn too
  // Another page's call is answered meanwhile, off the loop.
  Json meanwhile = invoke(*other, 1, "echo_anywhere");
  EXPECT_EQ(meanwhile["id"], 1);
  EXPECT_EQ(meanwhile["value"]["on_loop"], false);

  release.set_value();
  for (int id : {2, 3, 4})
    EXPECT_EQ(next(*page)["id"], id);
  // Once the loop is done with them (it runs its tasks in turn), the page's calls are taken at
  // once again.
  std::promise<void> loop_idle;
  shell->post([&loop_idle] { loop_idle.set_value(); });
  loop_idle.get_future().wait();
  EXPECT_EQ(invoke(*page, 5, "echo_anywhere")["value"]["on_loop"], false);
}

TEST_F(BridgeTest, AnswersAFrameOverTheLimitAndKeepsTheConnection) {
  auto page = BridgeSocket::open(port, bridge_target("main"));
  ASSERT_TRUE(page->is_open());
  // Three frames of 36 MiB, masked, unmasked and the last one parsed in this unoptimised,
  // sanitized build: 12 CPU-seconds alone, and over a minute on two cores that run a CI build
  // beside (the reply waited for came after the socket's usual 60 s). The replies are awaited
  // three minutes.
  page->set_timeout(std::chrono::minutes(3));
  ASSERT_TRUE(page->send(invoke_frame(7, std::string(detail::kMaxFrame, 'x'))));
  EXPECT_EQ(next(*page), (Json{{"type", "reply"},
                               {"id", 7},
                               {"ok", false},
                               {"error", "the frame is larger than 36 MiB, the most the bridge takes"}}));
  // One that names no id first is dropped with a log line.
  std::string emit = R"({"type":"emit","event":"lumo://big","payload":")" + std::string(detail::kMaxFrame, 'y') + "\"}";
  ASSERT_TRUE(page->send(emit));
  // The connection goes on; a frame of exactly the limit is taken (and its command looked up).
  std::string fits = invoke_frame(8, "", "nope_cmd");
  fits = invoke_frame(8, std::string(detail::kMaxFrame - fits.size(), 'z'), "nope_cmd");
  ASSERT_EQ(fits.size(), detail::kMaxFrame);
  ASSERT_TRUE(page->send(fits));
  EXPECT_EQ(next(*page), (Json{{"type", "reply"}, {"id", 8}, {"ok", false}, {"error", "Command nope_cmd not found"}}));
  bool logged = false;
  for (const std::string& line : log.lines())
    logged = logged || line == "[shell] main page sent a frame larger than 36 MiB; it was dropped";
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace lumo::shell
