/*
 * Checks how the registry matches a name, decodes arguments and settles the reply for synchronous,
 * blocking and general asynchronous commands. The tests register small commands beside the
 * dispatcher's own and read the outcome from a recorder: call() waits for one reply, while a
 * direct invoke() with a chosen id lets a test look before the reply is there. Promises hold a
 * command midway where order or threads matter, and the test clock is moved by hand where time
 * does. Decoding errors, returned errors and exceptions all arrive as reply text.
 */
#include "commands/CommandRegistry.h"

#include "CommandFixture.h"
#include "Matchers.h"
#include "ReplyRecorder.h"
#include "base/Clock.h"
#include "base/Runtime.h"
#include "commands/DispatcherCommands.h"
#include "platform/DataFolder.h"
#include "records/RecordWriter.h"
#include "shell/Shell.h"

#include <atomic>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

namespace lumo::commands {
namespace {

using testing::make_invocation;
using testing::ReplyRecorder;

class CommandRegistryTest : public testing::CommandFixture {
 protected:
  // The registry exists only after the base SetUp, so the dispatcher's commands are added second.
  void SetUp() override {
    CommandFixture::SetUp();
    add_dispatcher_commands(*registry);
  }
};

TEST_F(CommandRegistryTest, NamesMatchExactly) {
  // Near misses of js_log: empty, cut short, unrelated, other capitals, and a space at either end.
  // No trimming or case folding may make one of them match.
  for (std::string name :
       {"", "js_lo", "abcdefghijklmnopqrstuvwxyz", "JS_log", "js_Log", "js_log ", " js_log"}) {
    shell::Invocation invocation = make_invocation(replies, 1, name, R"({"line":"x"})");
    // std::move only offers the invocation here. A refusal must leave it unmoved, or the responder
    // read next would no longer be pending.
    EXPECT_FALSE(registry->invoke(std::move(invocation))) << "'" << name << "'";
    // Not taken: the invocation is still the shell's to reject.
    EXPECT_TRUE(invocation.responder.pending()) << "'" << name << "'";
    invocation.responder.reject("Command " + name + " not found");
  }
  EXPECT_TRUE(registry->contains("js_log"));
}

TEST_F(CommandRegistryTest, JsLogTakesALineAndAnswersNull) {
  auto missing = call("js_log", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            "invalid args `line` for command `js_log`: command js_log missing required key line");
  // A key that is present with null counts as a wrong type, not as a missing key, so the message
  // differs from the one above.
  auto null_line = call("js_log", R"({"line":null})");
  EXPECT_EQ(null_line.body,
            "invalid args `line` for command `js_log`: invalid type: null, expected a string");
  // Keys the command doesn't ask for are ignored, whatever their type.
  auto ok = call("js_log", R"({"line":"hello","app":1,"window":"hub","extra":[1]})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.body, "null");
  // Nothing is written, logged or kept.
  EXPECT_TRUE(log.lines().empty());
}

// A plain add_sync is the one registration tied to the loop; SyncThread::Any, the blocking pool
// and both asynchronous forms are free of it. An unknown name also gives false, so false doesn't
// show that a command exists.
TEST_F(CommandRegistryTest, OnlyCommandsThatAskForItMayBeInvokedOffTheEventLoop) {
  auto null_reply = [](CommandContext&, const Args&) -> Result<JsonText> { return JsonText::null(); };
  registry->add_sync("sync_on_loop", null_reply);
  registry->add_sync("sync_anywhere", null_reply, SyncThread::Any);
  registry->add_async("async_general", [](AsyncCall& call) -> Result<void> {
    call.reply(JsonText::null());
    return {};
  });
  registry->add_blocking("async_blocking", [](CommandContext&, const Args&) -> Result<BlockingJob> {
    return BlockingJob([] { return Result<JsonText>(JsonText::null()); });
  });
  registry->add_sync("sync_on_pool", null_reply, SyncThread::BlockingPool);
  struct Case {
    const char* name;
    bool anywhere;
  } cases[] = {{"sync_on_loop", false},   {"sync_anywhere", true}, {"async_general", true},
               {"async_blocking", true},  {"js_log", true},        {"no_such_command", false},
               {"sync_on_pool", true}};
  for (const Case& c : cases)
    EXPECT_EQ(registry->invokes_anywhere(c.name), c.anywhere) << c.name;
}

// A command that does file, process or network work runs on the blocking pool: the caller goes on
// while it works, and its decoding errors are answered from there too. One left on the loop that
// holds it 50 ms or more is logged by name.
TEST_F(CommandRegistryTest, PoolCommandsLeaveTheCallerFreeAndLongHoldsOfTheLoopAreLogged) {
  // The gate that keeps the pool command unfinished. The lambda captures its own copy of the
  // shared future, and the test opens the gate through the promise.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::thread::id> ran_on;
  registry->add_sync(
      "slow_on_pool",
      [released, &ran_on](CommandContext&, const Args& args) -> Result<JsonText> {
        // A missing path returns from here, before the thread is recorded or the gate is waited
        // on.
        TRY(args.get<std::string>("path"));
        ran_on = std::this_thread::get_id();
        released.wait();
        return JsonText{"\"done\""};
      },
      SyncThread::BlockingPool);
  // Id 7 can't collide with those of call(), which count up from 1000.
  ASSERT_TRUE(registry->invoke(make_invocation(replies, 7, "slow_on_pool", R"({"path":"/x"})")));
  // Taken, not yet answered: the work waits on the pool.
  EXPECT_TRUE(replies->replies().empty());
  // Must come before the wait below, since the command can't answer until the gate opens.
  release.set_value();
  auto answered = replies->wait_for(7);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "\"done\"");
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  EXPECT_EQ(call("slow_on_pool", "{}").body,
            "invalid args `path` for command `slow_on_pool`: command slow_on_pool missing required key path");

  registry->add_sync("holds_loop", [this](CommandContext&, const Args& args) -> Result<JsonText> {
    // The command moves the test clock itself, so the measured hold is exactly `ms` and no real
    // time passes: 49 stays silent, 50 is logged.
    clock.advance(std::chrono::milliseconds(TRY(args.get<std::uint32_t>("ms"))));
    return JsonText::null();
  });
  call("holds_loop", R"({"ms":49})");
  EXPECT_TRUE(log.lines().empty());
  call("holds_loop", R"({"ms":50})");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[lumo] holds_loop held the event loop for 50 ms"});
}

TEST_F(CommandRegistryTest, SynchronousRepliesTakeTheCommonForms) {
  registry->add_sync("sync_value", [](CommandContext&, const Args& args) -> Result<JsonText> {
    auto items = TRY(args.get<std::vector<std::string>>("items"));
    return JsonText{records::to_json_text(items)};
  });
  registry->add_sync("sync_fails", [](CommandContext&, const Args&) -> Result<JsonText> {
    return Error("no such workspace");
  });
  std::atomic<int> ran{0};
  registry->add_sync("sync_three", [&ran](CommandContext&, const Args& args) -> Result<JsonText> {
    // TRY leaves at the first error. With a=1 and c=2 both wrong, the function returns at `a`, so
    // `c` is never decoded and the counter below is not reached.
    TRY(args.get<std::string>("a"));
    TRY(args.get<std::string>("b"));
    TRY(args.get<std::string>("c"));
    ++ran;
    return JsonText::null();
  });

  // The second item contains a quote, so the test also shows that escaping survives decoding and
  // writing back.
  auto value = call("sync_value", R"({"items":["a","b\"c"]})");
  EXPECT_TRUE(value.ok);
  EXPECT_EQ(value.body, R"(["a","b\"c"])");
  auto failure = call("sync_fails", "{}");
  EXPECT_FALSE(failure.ok);
  EXPECT_EQ(failure.body, "no such workspace");
  // The first failing key is the only one named, and the command does not run.
  auto first = call("sync_three", R"({"a":1,"b":"x","c":2})");
  EXPECT_EQ(first.body,
            "invalid args `a` for command `sync_three`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(ran, 0);
}

TEST_F(CommandRegistryTest, APayloadNamingAKeyTwiceIsRefusedBeforeTheCommandRuns) {
  std::atomic<int> ran{0};
  // Neither command reads an argument, so the refusal can't come from its own decoding. For the
  // blocking one, the counter sits in the function that prepares the job, which must not run
  // either.
  registry->add_sync("sync_counted", [&ran](CommandContext&, const Args&) -> Result<JsonText> {
    ++ran;
    return JsonText::null();
  });
  registry->add_blocking("async_counted", [&ran](CommandContext&, const Args&) -> Result<BlockingJob> {
    ++ran;
    return BlockingJob([] { return Result<JsonText>(JsonText::null()); });
  });
  for (const char* name : {"sync_counted", "async_counted"}) {
    shell::Invocation invocation = make_invocation(replies, next_id, name, R"({"folder":"/b"})");
    // The payload text names `folder` once; the repeat is conveyed by this mark alone, and the
    // registry must act on it.
    invocation.duplicate = shell::DuplicateKey{"folder", "folder"};
    ASSERT_TRUE(registry->invoke(std::move(invocation)));
    // The id is advanced only after the wait, so the invocation and its reply use the same number.
    auto reply = replies->wait_for(next_id++);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body,
              std::string("invalid args `folder` for command `") + name + "`: duplicate field `folder`");
  }
  EXPECT_EQ(ran, 0);
}

TEST_F(CommandRegistryTest, AsynchronousCommandsAnswerInTheOrderTheyFinish) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // A blocking command has two steps: the outer function decodes and returns a job, and the job
  // does the work. Only the job waits here, so invoke() can return and the later commands can
  // start.
  registry->add_blocking("async_slow", [released](CommandContext&, const Args&) -> Result<BlockingJob> {
    return BlockingJob([released]() -> Result<JsonText> {
      released.wait();
      return JsonText{"\"slow\""};
    });
  });
  registry->add_blocking("async_echo", [](CommandContext&, const Args& args) -> Result<BlockingJob> {
    auto text = TRY(args.get<std::string>("text"));
    // The job takes a copy of `text` because it runs after the outer function, and its local
    // variable, are gone.
    return BlockingJob([text]() -> Result<JsonText> { return JsonText{records::to_json_text(text)}; });
  });

  ASSERT_TRUE(registry->invoke(make_invocation(replies, 1, "async_slow", "{}")));
  ASSERT_TRUE(registry->invoke(make_invocation(replies, 2, "async_echo", R"({"text":"a"})")));
  ASSERT_TRUE(registry->invoke(make_invocation(replies, 3, "async_echo", R"({"text":"b"})")));
  // Replies 2 and 3 must arrive while 1 is still held, which needs more than one job to be in
  // progress at once.
  auto a = replies->wait_for(2);
  auto b = replies->wait_for(3);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "\"a\"");
  EXPECT_EQ(b->body, "\"b\"");
  EXPECT_EQ(replies->replies().size(), 2u);  // the slow one is still working
  release.set_value();
  auto slow = replies->wait_for(1);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body, "\"slow\"");

  auto bad = call("async_echo", R"({"text":2.5})");
  EXPECT_EQ(
      bad.body,
      "invalid args `text` for command `async_echo`: invalid type: floating point `2.5`, expected a string");
}

TEST_F(CommandRegistryTest, AFaultInABlockingJobRejectsOnlyThatCall) {
  registry->add_blocking("async_fault", [](CommandContext&, const Args& args) -> Result<BlockingJob> {
    auto how = TRY(args.get<std::string>("how"));
    return BlockingJob([how]() -> Result<JsonText> {
      // An exception with a message and a thrown value without one are both turned into a
      // rejection of the call.
      if (how == "text") throw std::runtime_error("bad \"state\"\n");
      if (how == "bare") throw 42;
      return JsonText::null();
    });
  });
  auto with_text = call("async_fault", R"({"how":"text"})");
  EXPECT_FALSE(with_text.ok);
  // The task number isn't fixed, so a pattern matches it. The message is quoted in escaped form:
  // its inner quotes gain a backslash and the line break appears as \n.
  EXPECT_TRUE(
      std::regex_match(with_text.body, std::regex(R"(task \d+ panicked with message "bad \\"state\\"\\n")")))
      << with_text.body;
  auto bare = call("async_fault", R"({"how":"bare"})");
  EXPECT_TRUE(std::regex_match(bare.body, std::regex(R"(task \d+ panicked)"))) << bare.body;
  // A normal job after the two faults shows that the command and the pool still work.
  auto fine = call("async_fault", R"({"how":"fine"})");
  EXPECT_TRUE(fine.ok);
  EXPECT_EQ(fine.body, "null");
}

TEST_F(CommandRegistryTest, AGeneralAsyncCommandAnswersOnceFromItsTask) {
  registry->add_async("async_general", [](AsyncCall& call) -> Result<void> {
    // The task settles its call in one of two ways: by reply(), as 21 gives 42, or by returning an
    // error, as 0 does. A failed decode such as -1 for an unsigned number takes the second way
    // through TRY.
    auto n = TRY(call.args().get<std::uint64_t>("n"));
    if (n == 0) return Error("nothing to send");
    call.reply(JsonText{std::to_string(n * 2)});
    return {};
  });
  EXPECT_EQ(call("async_general", R"({"n":21})").body, "42");
  EXPECT_EQ(call("async_general", R"({"n":0})").body, "nothing to send");
  EXPECT_EQ(call("async_general", R"({"n":-1})").body,
            "invalid args `n` for command `async_general`: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace lumo::commands
