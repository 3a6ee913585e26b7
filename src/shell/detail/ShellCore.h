// What both shells share: the bridge and the pages' connections by label, the core's event
// listeners, the page initialisation script, the invoke channel with the capability check of the
// shell's own operations, and the run-event hook. A backend supplies the event loop and windows.
#pragma once

#include "shell/Shell.h"
#include "shell/detail/Bridge.h"
#include "shell/detail/Frames.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::shell::detail {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void post_to_loop(std::function<void()> task) = 0;
  virtual void exit_loop(int exit_code) = 0;
  // A shell window operation ("show", "set_size", ...) asked for by the page in `label`; runs on
  // the event-loop thread.
  virtual Result<JsonText> window_operation(std::string_view label, std::string_view operation,
                                            const records::JsonValue& args) = 0;
};

// A number among a window operation's arguments: flat, or under "value" (and its "data") as the
// pages send sizes and positions; nullopt when missing or not a number.
std::optional<double> window_arg_number(const records::JsonValue& args, std::string_view key);
// The JSON text of a boolean and of a text, for the shells' answers.
JsonText json_bool(bool value);
JsonText json_string(std::string_view text);

class ShellCore final : public BridgeHost {
 public:
  // Starts the bridge. `options.runtime` must be set.
  static Result<std::unique_ptr<ShellCore>> create(const ShellOptions& options, WindowBackend& backend);
  ~ShellCore() override;

  void set_invoke_handler(InvokeHandler handler);
  void set_run_event_handler(RunEventHandler handler);
  void add_init_script(std::string script);
  // Runs the run-event hook (on the event-loop thread).
  void fire(RunEvent& event);
  // Tells options.announce the page address.
  void announce();

  void emit(std::string_view event, JsonText payload, std::string_view source_label = {});
  void emit_to(std::string_view label, std::string_view event, JsonText payload,
               std::string_view source_label = {});
  std::uint64_t listen(std::string_view event, EventHandler handler);
  void unlisten(std::uint64_t id);

  std::uint16_t port() const { return m_port; }
  const std::string& token() const { return m_token; }
  std::string page_url(std::string_view label) const;
  base::Logger& log() const { return *m_log; }

  // Closes the bridge; no page is served or called afterwards.
  void stop();

  // BridgeHost
  void on_open(const std::shared_ptr<BridgeConnection>& connection) override;
  void on_frame(const std::shared_ptr<BridgeConnection>& connection, std::string text) override;
  void on_oversized_frame(const std::shared_ptr<BridgeConnection>& connection, std::string head) override;
  void on_close(std::uint64_t connection_id) override;
  std::string init_script() override;

 private:
  // A page's frames waiting to be parsed off the I/O threads, in arrival order.
  struct Inbox {
    std::mutex mutex;
    std::deque<std::string> frames;
    bool draining = false;  // a blocking job is parsing them
  };
  struct Page {
    std::shared_ptr<BridgeConnection> connection;
    std::shared_ptr<Inbox> inbox;
  };
  class DrainTicket;

  ShellCore(const ShellOptions& options, WindowBackend& backend);
  // Parses the frames of `inbox` one by one on a blocking thread, handing each to the loop.
  void drain(const std::shared_ptr<BridgeConnection>& connection, Inbox& inbox);
  // Acts on one parsed frame, on the event-loop thread.
  void take_frame(const std::shared_ptr<BridgeConnection>& connection, std::variant<PageFrame, FrameError> parsed);
  void dispatch(Invocation invocation);
  void run_shell_operation(Invocation invocation);
  void deliver(const Event& event, std::string_view only_label);

  ShellOptions m_options;
  WindowBackend& m_backend;
  base::Logger* m_log;
  std::string m_token;
  std::uint16_t m_port = 0;
  std::unique_ptr<Bridge> m_bridge;
  struct Signals;
  std::unique_ptr<Signals> m_signals;

  mutable std::mutex m_mutex;
  InvokeHandler m_invoke;
  RunEventHandler m_run_event;
  std::string m_init_script;
  std::map<std::uint64_t, Page> m_connections;

  // Blocking jobs that parse frames; stop() waits for them.
  std::mutex m_drain_mutex;
  std::condition_variable m_drains_done;
  int m_drains = 0;
  std::atomic<bool> m_stopping{false};
  struct Listener {
    std::string event;
    std::shared_ptr<EventHandler> handler;
  };
  std::map<std::uint64_t, Listener> m_listeners;
  std::uint64_t m_next_listener = 1;
};

}  // namespace lumo::shell::detail
