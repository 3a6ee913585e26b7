// The one HTTP client of the process, on libcurl: the exchanges of send() run on one thread of its
// own ("lumo-http") that drives them all at once, and each answer is handed to a task of the
// asynchronous runtime; perform() drives its exchange on the thread that waits for it. Connections
// and handles are kept for later exchanges. An exchange ends after its total time limit, counted on the runtime's
// clock, and an answer body past its size bound is cut short; both end as failures. Redirects are
// not followed, only http and https are spoken, and loopback never goes through a proxy.
#pragma once

#include "base/Result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Logger;
class Runtime;
}  // namespace lumo::base

namespace lumo::backend {

enum class HttpMethod { Get, Post, Delete };

// The bound of an answer body unless a request sets its own: far above any answer of Lumo's
// server, far below what could exhaust memory.
inline constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Whole header lines, "Name: value". Nothing else is added but what HTTP itself needs (Host,
  // Content-Length).
  std::vector<std::string> headers;
  // Sent as it is when set.
  std::optional<std::string> body;
  // The whole exchange: connecting, sending and reading the answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  std::size_t max_answer_bytes = kMaxAnswerBytes;
  // When set, every address the exchange would connect to is shown to it first, as numeric text
  // ("93.184.216.34", "2606:2800::1"); a false refuses the connection and the exchange fails.
  // No proxy is used then, so the address judged is the peer's own.
  std::function<bool(std::string_view address)> allow_address;
  // When set, a connection that breaks off in the middle of the answer's body (closed early or
  // failing while it is read) still answers, with the status and the bytes received until then.
  bool keep_broken_body = false;
  // When set, an answer whose status is outside 200-299 ends with its headers: its body is not
  // read, and it answers with the status and an empty body.
  bool body_only_on_success = false;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
  // The absolute address a redirect status points at (its Location resolved); empty otherwise.
  std::string redirect;
};

// An answer, or the description of why none came (the HTTP layer's own words, or "timed out
// after 20 seconds", "the answer is larger than 8 MiB"). Never holds a header or a body sent.
using HttpOutcome = std::expected<HttpAnswer, std::string>;
using HttpDone = std::move_only_function<void(HttpOutcome)>;

class HttpClient {
 public:
  // Starts the transfer thread. `runtime` runs the completions and the time limits, and must
  // outlive this client.
  static Result<std::unique_ptr<HttpClient>> create(base::Runtime& runtime, base::Logger& log);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Ends the transfers under way (their completions never run) and joins the thread.
  ~HttpClient();

  // Starts the exchange and returns at once; `done` runs once on a runtime worker thread, unless
  // the client or the runtime shuts down first.
  void send(HttpRequest request, HttpDone done);

  // Ends every exchange under way and every later one with "the application is closing", their
  // completions still run. Called before the runtime shuts down, which waits for blocking jobs:
  // one that waits in perform() then ends.
  void close();

  // Sends and waits for the outcome: for a thread of its own or the blocking pool. The waiting
  // thread runs the exchange itself, so a wait that outlasts the runtime (a refresh still running
  // at quit) ends when the client closes.
  HttpOutcome perform(HttpRequest request);

  struct State;

 private:
  explicit HttpClient(std::shared_ptr<State> state);
  // Ends exchange `id` with "timed out after ..." once `limit` has passed on the runtime's clock.
  void arm_time_limit(std::uint64_t id, std::chrono::milliseconds limit);
  std::shared_ptr<State> m_state;
};

}  // namespace lumo::backend
