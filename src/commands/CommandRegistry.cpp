/*
 * Keeps the commands by name and runs an invocation in one of three ways: as a job on the blocking
 * pool, directly on the calling thread, or as a task posted to the runtime. Blocking commands are
 * stored as asynchronous ones whose handler makes a job and gives the call away to it. On each
 * path the payload is checked before the handler runs, and the invocation moves along with the
 * work, because its responder gives the answer.
 */
#include "commands/CommandRegistry.h"

#include "base/Assert.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Runtime.h"

#include <fmt/format.h>

#include <memory>

namespace lumo::commands {

namespace {

constexpr std::size_t kShortestName = 6;
constexpr std::size_t kLongestName = 25;

// Both bounds are inclusive: "turn_diff" passes with 9 bytes, "Turn_diff" fails on its capital.
bool valid_name(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

// The arguments are built from the invocation on the heap, whose address stays the same when the
// call is moved. `m_invocation` must be declared before `m_args`, as members are initialised in
// the order of declaration.
AsyncCall::AsyncCall(shell::Invocation invocation, CommandContext& context)
    : m_invocation(std::make_unique<shell::Invocation>(std::move(invocation))),
      m_args(std::make_unique<Args>(*m_invocation)),
      m_context(&context) {}

AsyncCall::AsyncCall(AsyncCall&&) noexcept = default;
AsyncCall& AsyncCall::operator=(AsyncCall&&) noexcept = default;
AsyncCall::~AsyncCall() = default;

// Does nothing once the invocation has gone to a job, which then gives the answer itself.
void AsyncCall::reply(Result<JsonText> result) {
  if (m_invocation) m_invocation->responder.answer(std::move(result));
}

void AsyncCall::run_blocking(BlockingJob job) && {
  // The invocation travels with the job; only the answer comes back.
  auto invocation = std::shared_ptr<shell::Invocation>(std::move(m_invocation));
  // Dropped here because the arguments were built from the invocation this call no longer owns.
  m_args.reset();
  base::run_blocking<Result<JsonText>>(m_context->runtime, std::move(job),
                                       [invocation](base::BlockingResult<Result<JsonText>> outcome) {
                                         // An empty value means the job ended without a result;
                                         // the caller is then told how it ended, so it isn't left
                                         // waiting.
                                         if (outcome.value)
                                           invocation->responder.answer(std::move(*outcome.value));
                                         else
                                           invocation->responder.reject(outcome.end.describe());
                                       });
}

void CommandRegistry::add(std::string_view name, Entry entry) {
  LUMO_ASSERT(valid_name(name), "a command name is snake_case ASCII of 6 to 25 bytes");
  // On a name already present, emplace keeps the first entry and reports false, which the next
  // assertion catches.
  bool added = m_commands.emplace(std::string(name), std::move(entry)).second;
  LUMO_ASSERT(added, "a command is registered once");
}

void CommandRegistry::add_sync(std::string_view name, SyncCommand command, SyncThread thread) {
  // EventLoop sets neither flag, BlockingPool sets both `anywhere` and `pool`, and another value
  // sets `anywhere` alone.
  add(name,
      Entry{std::move(command), {}, thread != SyncThread::EventLoop, thread == SyncThread::BlockingPool});
}

void CommandRegistry::add_async(std::string_view name, AsyncCommand command) {
  add(name, Entry{{}, std::move(command), true});
}

void CommandRegistry::add_blocking(std::string_view name, BlockingCommand command) {
  add(name, Entry{{},
                  [command = std::move(command)](AsyncCall& call) -> Result<void> {
                    // An error returns while the call still holds its invocation, so `invoke` can
                    // reply with it.
                    BlockingJob job = TRY(command(call.context(), call.args()));
                    std::move(call).run_blocking(std::move(job));
                    return {};
                  },
                  true});
}

bool CommandRegistry::contains(std::string_view name) const {
  return m_commands.find(name) != m_commands.end();
}

bool CommandRegistry::invokes_anywhere(std::string_view name) const {
  auto it = m_commands.find(name);
  return it != m_commands.end() && it->second.anywhere;
}

// True means the command was found, not that it succeeded. On false the invocation hasn't been
// moved from, so the caller can still answer it.
bool CommandRegistry::invoke(shell::Invocation&& invocation) {
  // The match is exact: same length, same bytes; nothing is trimmed or folded.
  if (invocation.command.size() < kShortestName || invocation.command.size() > kLongestName) return false;
  auto it = m_commands.find(std::string_view(invocation.command));
  if (it == m_commands.end()) return false;
  const Entry& entry = it->second;

  if (entry.sync && entry.pool) {
    // The invocation travels with the job; only the answer comes back.
    auto owned = std::make_shared<shell::Invocation>(std::move(invocation));
    // The job copies the handler and shares the invocation, so nothing in it refers to this
    // function's locals.
    base::run_blocking<Result<JsonText>>(
        m_context.runtime,
        [owned, command = entry.sync, context = &m_context]() -> Result<JsonText> {
          Args args(*owned);
          TRY(args.check_payload());
          return command(*context, args);
        },
        [owned](base::BlockingResult<Result<JsonText>> outcome) {
          if (outcome.value)
            owned->responder.answer(std::move(*outcome.value));
          else
            owned->responder.reject(outcome.end.describe());
        });
    return true;
  }

  if (entry.sync) {
    shell::Invocation owned = std::move(invocation);
    // Built after the move, from the invocation that stays alive until the answer is given.
    Args args(owned);
    const base::MonoTime began = m_context.clock.mono_now();
    if (auto checked = args.check_payload(); !checked)
      owned.responder.reject(checked.error().message());
    else
      owned.responder.answer(entry.sync(m_context, args));
    // Only commands bound to the event loop are timed for the log; the time includes the payload
    // check and the answering.
    if (entry.anywhere) return true;
    const auto held =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_context.clock.mono_now() - began);
    if (held >= kLongLoopHold)
      m_context.log.line(fmt::format("[lumo] {} held the event loop for {} ms", owned.command, held.count()));
    return true;
  }

  // Asynchronous: the dispatcher only moves the invocation into a new task and returns.
  m_context.runtime.post(
      [command = entry.async, context = &m_context, invocation = std::move(invocation)]() mutable {
        AsyncCall call(std::move(invocation), *context);
        if (auto checked = call.args().check_payload(); !checked) return call.reply(checked.error());
        // Replies only to a failed start; a handler that succeeds has taken over the answering.
        if (auto started = command(call); !started) call.reply(started.error());
      });
  return true;
}

}  // namespace lumo::commands
