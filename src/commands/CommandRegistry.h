// The command dispatcher: the one entry of the front end into the core. Every command is found by
// its exact name and either runs at once on the calling thread (synchronous: the event-loop
// thread, unless the command is one that may run on any thread), or is handed undecoded to a task
// of the asynchronous runtime, which decodes its arguments, does its work (often on the blocking
// pool) and answers when done. Later subsystems add their commands to the one registry the
// application builds at start-up.
#pragma once

#include "base/Result.h"
#include "commands/Args.h"
#include "commands/CommandContext.h"
#include "shell/Invocation.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumo::commands {

using shell::JsonText;

// Work for the blocking pool: runs once, to its end, and gives the command's result.
using BlockingJob = std::move_only_function<Result<JsonText>()>;

// An asynchronous command's invocation inside its task: its arguments and its one answer.
class AsyncCall {
 public:
  AsyncCall(shell::Invocation invocation, CommandContext& context);
  AsyncCall(AsyncCall&&) noexcept;
  AsyncCall& operator=(AsyncCall&&) noexcept;
  ~AsyncCall();

  const Args& args() const { return *m_args; }
  CommandContext& context() const { return *m_context; }

  // Answers the call: a value as JSON, an error as its text.
  void reply(Result<JsonText> result);

  // Runs `job` on the runtime's blocking pool and answers with its result. A job that panics
  // answers "task <n> panicked with message \"<text>\"" (or "task <n> panicked"); one that never
  // ran because the runtime shut down answers "task <n> was cancelled".
  void run_blocking(BlockingJob job) &&;

 private:
  std::unique_ptr<shell::Invocation> m_invocation;
  std::unique_ptr<Args> m_args;
  CommandContext* m_context;
};

using SyncCommand = std::function<Result<JsonText>(CommandContext&, const Args&)>;
// The task of an asynchronous command, on a runtime worker thread. It answers through the call,
// now or later; returning an error answers with it.
using AsyncCommand = std::function<Result<void>(AsyncCall&)>;
// The usual asynchronous command: decode (in the task), then one piece of blocking work.
using BlockingCommand = std::function<Result<BlockingJob>(CommandContext&, const Args&)>;

// Where a synchronous command may run. Most run on the event-loop thread, one at a time, and may
// use what the loop owns. One that only reads its arguments and state that is safe from any thread
// (a status poll) may run on whichever thread takes the page's call: the bridge then answers it on
// the thread that read its frame, without two hand-offs between threads. One that does file,
// process or network work runs whole (its decoding too) on the runtime's blocking pool and answers
// when done: nothing a disk, a child or a peer makes wait holds up the loop and every window's
// commands behind it.
enum class SyncThread { EventLoop, Any, BlockingPool };

// A command on the event-loop thread that holds it this long or longer is logged
// ("[lumo] <name> held the event loop for <n> ms"): every window's commands waited meanwhile.
inline constexpr std::chrono::milliseconds kLongLoopHold{50};

class CommandRegistry final : public shell::CommandHandler {
 public:
  explicit CommandRegistry(CommandContext& context) : m_context(context) {}

  // Names are snake_case ASCII of 6 to 25 bytes, each added once.
  void add_sync(std::string_view name, SyncCommand command, SyncThread thread = SyncThread::EventLoop);
  void add_async(std::string_view name, AsyncCommand command);
  void add_blocking(std::string_view name, BlockingCommand command);

  bool contains(std::string_view name) const override;

  // Whether invoke() may be called for `name` on any thread, not only the event-loop thread: true
  // for asynchronous commands (the call only hands them to a task) and for synchronous ones added
  // with SyncThread::Any or SyncThread::BlockingPool; false for the other synchronous commands and
  // for unknown names.
  bool invokes_anywhere(std::string_view name) const override;

  // The shell's invoke handler. False (and the invocation untouched) when `name` is no command;
  // otherwise the command owns the invocation and answers it exactly once.
  bool invoke(shell::Invocation&& invocation) override;

 private:
  struct Entry {
    SyncCommand sync;
    AsyncCommand async;
    bool anywhere = false;
    bool pool = false;  // a synchronous command run on the blocking pool
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  void add(std::string_view name, Entry entry);

  CommandContext& m_context;
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> m_commands;
};

}  // namespace lumo::commands
