// One Agent Client Protocol connection: the adapter's process (hidden, its three streams piped,
// its tree in a job that ends with the connection), JSON-RPC 2.0 over its standard input and
// output one message per line, the last 64 KiB of its standard error, and its exit turned into
// the connection's end. Every message from the agent is dispatched in order on the turn's
// runtime; the session side sends requests from its own thread and waits for their answers.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "harness/acp/detail/Messages.h"
#include "platform/ProcessCommand.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::harness::acp::detail {

// The longest message read from an agent; a longer line is skipped whole.
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;
// Standard error kept from an agent.
inline constexpr std::size_t kStderrTailBytes = 65536;

// The process to start: the resolved program, then the adapter's own arguments and variables.
struct AgentProcess {
  platform::CommandSpec resolved;
  std::vector<std::string> args;
  platform::EnvPairs env;
};

// What the agent's requests and notifications reach, called on the runtime's thread in the order
// the messages came. A request is answered through `reply`, at once or later from any thread.
class Handlers {
 public:
  using Reply = std::function<void(Answer)>;
  virtual ~Handlers() = default;
  virtual void on_notification(const std::string& method, const Json& params) = 0;
  virtual void on_request(const std::string& method, const Json& params, Reply reply) = 0;
};

class Connection;

// Runs on the runtime's thread with a request's result, before any message the agent sent after
// the answer is handed to the handlers.
using ResultHook = std::function<void(const Json& result)>;

// One request sent to the agent, answered once.
class Call {
 public:
  bool done() const { return m_done.load(std::memory_order_acquire); }
  // The answer; only after done().
  Answer& answer() { return m_answer; }

 private:
  friend class Connection;
  std::atomic<bool> m_done{false};
  Answer m_answer{std::unexpected(AcpError::internal("no answer"))};
  ResultHook m_on_result;
};

class Connection {
 public:
  struct Options {
    base::Clock& clock;
    base::Logger& log;
    base::Runtime& runtime;
    std::size_t max_message = kMaxMessageBytes;
    // Kept until the agent's first message or the connection's end: a start that must go alone
    // (OpenCode's first on a new data folder) holds the others back with it.
    std::shared_ptr<const void> held_until_first_message = nullptr;
  };

  // Starts the process and serves it. A failure to start is not returned: the connection is then
  // ended at once with that error.
  static std::shared_ptr<Connection> open(const AgentProcess& process, Handlers& handlers, Options options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a request. When the connection has ended (or ends before the answer), the call is
  // answered with the connection's end. `on_result` sees a success answer in the order of the
  // agent's messages, so what it sets is in place for the notifications that follow the answer.
  std::shared_ptr<Call> request(std::string_view method, Json params, ResultHook on_result = {});
  // Sends a notification; false when it could not be written.
  bool notify(std::string_view method, Json params);

  // Waits, until `deadline` when given, for `ready` to hold. `ready` runs under the connection's
  // wait lock; everything that can change what it reads calls wake(). False at the deadline.
  bool wait(const std::function<bool()>& ready, std::optional<base::MonoTime> deadline);
  void wake();

  // The connection's end: nullopt while it serves; an error, or success (no error) after.
  std::optional<std::optional<AcpError>> end() const;
  // Whether the agent has written a message yet (one read as such or skipped as malformed).
  bool heard_from_agent() const;
  // The agent's pid, 0 when it never started.
  platform::Pid pid() const;

  // Ends the process tree and the serving threads; the connection ends (if it had not) with
  // success. Called by the destructor too.
  void close();

  struct State;

 private:
  explicit Connection(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

}  // namespace lumo::harness::acp::detail
