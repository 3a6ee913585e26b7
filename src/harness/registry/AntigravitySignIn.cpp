/*
 * Talks JSON-RPC with the adapter, run as a child process, one JSON message per line. One reader
 * thread scans its error output for the address to open; another parses its standard output into a
 * channel, where the calling thread waits for the replies. Closing that channel is the shared way
 * to end a wait, used by a cancel and by the end of the adapter's output. The two requests go out
 * in turn, the second only after the first was answered.
 */
#include "harness/registry/AntigravitySignIn.h"

#include "base/Channel.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/PipeLines.h"
#include "platform/PipeStreams.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace lumo::harness {

namespace {

using Messages = base::Channel<nlohmann::ordered_json>;

Result<void> send_rpc_request(platform::File& input, std::int64_t id, std::string_view method,
                              nlohmann::ordered_json params) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = std::string(method);
  request["params"] = std::move(params);
  // dump() without an indent writes no raw line break, so the added one marks the end of the
  // message.
  return platform::write_pipe_all(input, request.dump() + "\n");
}

std::optional<nlohmann::ordered_json> wait_for_rpc_reply(Messages& messages, std::int64_t id,
                                                         std::chrono::seconds wait, base::Clock& clock) {
  // The deadline is set once, so other messages don't extend it: with a wait of 60 s, a
  // notification after 50 s leaves 10 s for the reply. Messages that don't match are dropped.
  base::MonoTime deadline = clock.mono_now() + wait;
  while (true) {
    std::optional<nlohmann::ordered_json> message = messages.recv_until(clock, deadline);
    if (!message) return std::nullopt;  // out of time, or the adapter ended
    if (is_rpc_reply(*message, id)) return message;
  }
}

}  // namespace

void SignInCancel::cancel() {
  std::function<void()> stop;
  {
    std::lock_guard guard(m_mutex);
    // Nothing sets this back, so a later sign-in with the same object ends early too.
    m_cancelled = true;
    stop = m_stop;
  }
  // Called on a copy after the lock is released, so the callback never runs with the mutex held.
  if (stop) stop();
}

void SignInCancel::attach(std::function<void()> stop) {
  bool cancelled = false;
  {
    std::lock_guard guard(m_mutex);
    cancelled = m_cancelled;
    if (!cancelled) m_stop = stop;
  }
  // A cancel that came first found no callback to call, so it is made up for here.
  if (cancelled) stop();
}

void SignInCancel::detach() {
  std::lock_guard guard(m_mutex);
  m_stop = nullptr;
}

std::optional<std::string> find_sign_in_url(std::string_view line, std::string_view host) {
  std::string prefix = "https://" + std::string(host) + "/";
  std::size_t start = line.find(prefix);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(start);
  // Up to the first white space (Unicode's): what trimming would take from the end.
  std::size_t end = 0;
  while (end < rest.size()) {
    // Steps over one whole UTF-8 character, as continuation bytes have the form 10xxxxxx. The
    // three bytes E3 80 80 (U+3000) are thus tested together as one blank.
    std::size_t next = end + 1;
    while (next < rest.size() && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80)
      ++next;
    if (base::is_blank(rest.substr(end, next - end))) break;
    end = next;
  }
  return std::string(rest.substr(0, end));
}

bool is_rpc_reply(const nlohmann::ordered_json& message, std::int64_t id) {
  // A message with "method" is a request or notification of the adapter's own, whose id may happen
  // to equal ours.
  if (!message.is_object() || message.contains("method") || !message.contains("id")) return false;
  const auto& got = message["id"];
  // Tested first because is_number_integer() also holds for unsigned values. The text "2" or the
  // number 2.0 matches neither test.
  if (got.is_number_unsigned()) return got.get<std::uint64_t>() == static_cast<std::uint64_t>(id);
  if (got.is_number_integer()) return got.get<std::int64_t>() >= 0 && got.get<std::int64_t>() == id;
  return false;
}

Result<void> antigravity_sign_in(const AntigravitySignIn& sign_in, const platform::ProgramContext& programs) {
  auto adapter = antigravity_adapter_path(adapter_versions_folder(sign_in.home), sign_in.platform);
  if (!adapter)
    return Error("Antigravity isn't installed yet — press Install first.", base::ErrorKind::NotInstalled);
  platform::ProcCommand command = platform::proc_command(adapter->program.string(), programs);
  command.set_cwd(adapter->program.parent_path())
      .env("NO_BROWSER", "1")
      .set_stdin(platform::Stdio::Pipe)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Pipe);
  Result<platform::JobChild> started = platform::spawn_in_job_or_fail(command);
  if (!started) return started.error().with_context("couldn't start Antigravity");
  platform::ChildProcess& child = started->child;
  if (!child.stderr_pipe().is_open()) return Error("no stderr");
  if (!child.stdin_pipe().is_open()) return Error("no stdin");
  if (!child.stdout_pipe().is_open()) return Error("no stdout");

  auto messages = std::make_shared<Messages>();
  platform::File err = std::move(child.stderr_pipe());
  platform::File out = std::move(child.stdout_pipe());
  std::vector<std::thread> readers;
  readers.push_back(base::spawn_named(
      "lumo-agy-sign-in-url",
      [&err, &sign_in, &log = *programs.log] {
        // Only the first address is opened. Later lines are still read, so that a full pipe can't
        // block the adapter.
        bool opened = false;
        auto on_line = [&](std::string line) {
          if (opened) return true;
          if (auto url = find_sign_in_url(line)) {
            opened = true;
            if (sign_in.open_url) sign_in.open_url(*url);
          }
          return true;
        };
        platform::read_pipe_lines(err.fd(), on_line, platform::LineCap{}, log);
      },
      *programs.log));
  readers.push_back(base::spawn_named(
      "lumo-agy-sign-in-replies",
      [&out, messages, &log = *programs.log] {
        auto on_line = [&](std::string line) {
          auto parsed = base::parse_json(line);
          // Output that isn't JSON is skipped and reading goes on.
          if (!parsed) return true;
          return messages->send(std::move(*parsed));
        };
        platform::read_pipe_lines(out.fd(), on_line, platform::LineCap{}, log);
        // Ends a pending wait as soon as the output ends, instead of after up to 330 s.
        messages->close();
      },
      *programs.log));

  // The callback shares ownership of the channel: a cancel may have copied it just before detach()
  // and call it after this function returned.
  if (sign_in.cancel) sign_in.cancel->attach([messages] { messages->close(); });
  // Run as a lambda so that each early return, those of TRY included, still reaches the cleanup
  // below.
  auto outcome = [&]() -> Result<void> {
    const std::string timed_out = "Timed out waiting for the Google sign-in.";
    nlohmann::ordered_json init = {{"protocolVersion", 1}, {"clientCapabilities", nlohmann::ordered_json::object()}};
    TRY(send_rpc_request(child.stdin_pipe(), 1, "initialize", std::move(init)));
    if (!wait_for_rpc_reply(*messages, 1, kInitializeWait, *programs.clock)) return Error(timed_out);
    TRY(send_rpc_request(child.stdin_pipe(), 2, "authenticate", {{"methodId", "oauth-personal"}}));
    auto reply = wait_for_rpc_reply(*messages, 2, kAuthenticateWait, *programs.clock);
    if (!reply) return Error(timed_out);
    // A reply without "error" counts as success; its result isn't looked at.
    if (reply->contains("error")) {
      const auto& error = (*reply)["error"];
      // {"error": {"message": "denied"}} gives "denied", while {"error": "denied"} gives the
      // general text.
      if (error.is_object() && error.contains("message") && error["message"].is_string())
        return Error(error["message"].get<std::string>());
      return Error("Sign-in failed.");
    }
    return {};
  }();

  if (sign_in.cancel) sign_in.cancel->detach();
  // Whatever happened, the adapter ends here.
  (void)child.kill();
  started->job.reset();
  (void)child.wait();  // reaping only: how it ended is not needed
  child.stdin_pipe() = platform::File();
  messages->close();
  // The readers hold references to err, out and sign_in, so they must end before this function
  // returns.
  for (std::thread& reader : readers)
    if (reader.joinable()) reader.join();
  return outcome;
}

}  // namespace lumo::harness
