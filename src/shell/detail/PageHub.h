// The pages' side of a shell: the bridge, the pages' connections (each knows its window's label),
// events between the core and the pages, the page initialisation script, and the invoke channel
// that carries the pages' commands to the core, with the shell's own operations ("plugin:...")
// under the window capability. Large frames are parsed off the bridge's I/O threads; commands run
// one at a time on the event-loop thread, but for those the command handler may take on any thread,
// which are answered on the I/O thread that read their frame.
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
#include <string>
#include <string_view>
#include <variant>

namespace lumo::shell::detail {

// What the pages' side asks of the shell around it; the shell outlives its hub.
class PageHubHost {
 public:
  virtual ~PageHubHost() = default;
  // Runs a task on the event-loop thread, later.
  virtual void post_to_loop(std::function<void()> task) = 0;
  // A shell window operation ("show", "set_size", ...) asked for by the page in `label`; runs on
  // the event-loop thread.
  virtual Result<JsonText> window_operation(std::string_view label, std::string_view operation,
                                            const records::JsonValue& args) = 0;
  // A shell dialog ("open", "save", "message") asked for by the page in `label`; runs on the
  // event-loop thread and answers through `responder` once the user has chosen.
  virtual void dialog_operation(std::string_view label, std::string_view operation, const records::JsonValue& args,
                                Responder responder) = 0;
  // Whether the page in a window may call an application command; checked, for a command that
  // exists, before the command handler sees the call.
  virtual bool command_allowed(std::string_view label, std::string_view command) = 0;
};

struct PageHubOptions {
  base::Runtime* runtime = nullptr;
  base::Logger* log = nullptr;
  const config::AssetTable* assets = nullptr;
  AssetFileRules asset_files;
  // The documents served under "/document/"; outlives the bridge.
  const ServedDocuments* documents = nullptr;
  std::uint16_t port = 0;
  std::string token;  // empty makes a random one
  bool trace = false;
};

class PageHub final : public BridgeHost {
 public:
  // Starts the bridge.
  static Result<std::unique_ptr<PageHub>> start(PageHubOptions options, PageHubHost& host);
  ~PageHub() override;

  void set_command_handler(CommandHandler& handler);
  void set_page_load_handler(PageLoadHandler handler);
  void set_page_close_handler(PageCloseHandler handler);
  void add_init_script(std::string script);

  void emit(std::string_view event, JsonText payload, std::string_view source_label = {});
  void emit_to(std::string_view label, std::string_view event, JsonText payload, std::string_view source_label = {});
  std::uint64_t listen(std::string_view event, EventHandler handler);
  void unlisten(std::uint64_t id);

  std::uint16_t port() const { return m_port; }
  const std::string& token() const { return m_token; }
  // "http://127.0.0.1:<port>/?token=<token>", with "&label=<label>" unless `label` is empty.
  std::string page_url(std::string_view label) const;

  // Closes the bridge and waits for the frames being parsed; no page is served or called after.
  void stop();

  // BridgeHost
  void on_open(const std::shared_ptr<BridgeConnection>& connection) override;
  void on_frame(const std::shared_ptr<BridgeConnection>& connection, std::string text) override;
  void on_oversized_frame(const std::shared_ptr<BridgeConnection>& connection, std::string head) override;
  void on_close(std::uint64_t connection_id) override;
  std::string init_script() override;
  void on_page_load(std::string_view label) override;

 private:
  // A page's frames waiting to be parsed off the I/O threads, in arrival order, and how many of
  // its frames the event loop has still to take.
  struct Inbox {
    std::mutex mutex;
    std::deque<std::string> frames;
    bool draining = false;    // a blocking job is parsing them
    std::size_t on_loop = 0;  // handed to the loop, not yet taken
  };
  using Parsed = std::variant<PageFrame, FrameError>;
  struct Page {
    std::shared_ptr<BridgeConnection> connection;
    std::shared_ptr<Inbox> inbox;
  };
  class DrainTicket;

  PageHub(PageHubOptions options, PageHubHost& host);
  // Parses the frames of `inbox` one by one on a blocking thread, handing each to the loop.
  void drain(const std::shared_ptr<BridgeConnection>& connection, const std::shared_ptr<Inbox>& inbox);
  // Has the event loop take the frame that `parse` gives (it runs there), after the page's frames
  // handed to it before.
  void to_loop(const std::shared_ptr<BridgeConnection>& connection, const std::shared_ptr<Inbox>& inbox,
               std::function<Parsed()> parse);
  // Whether a parsed frame may be taken on the I/O thread that read it: a refused frame (its
  // answer is only a reply or a log line) or a call the command handler takes on any thread.
  bool takes_anywhere(const Parsed& parsed) const;
  // Acts on one parsed frame: on the event-loop thread, or where takes_anywhere allows.
  void take_frame(const std::shared_ptr<BridgeConnection>& connection, Parsed parsed);
  void dispatch(Invocation invocation);
  void run_shell_operation(Invocation invocation);
  void deliver(const Event& event, std::string_view only_label);

  PageHubOptions m_options;
  PageHubHost& m_host;
  std::string m_token;
  std::uint16_t m_port = 0;
  std::unique_ptr<Bridge> m_bridge;

  mutable std::mutex m_mutex;
  NoCommandHandler m_no_commands;
  // Read by the bridge's threads without the lock; replaced whole.
  std::atomic<CommandHandler*> m_commands = &m_no_commands;
  std::string m_init_script;
  std::shared_ptr<const PageLoadHandler> m_page_load;
  std::shared_ptr<const PageCloseHandler> m_page_close;
  std::map<std::uint64_t, Page> m_pages;
  struct Listener {
    std::string event;
    std::shared_ptr<EventHandler> handler;
  };
  std::map<std::uint64_t, Listener> m_listeners;
  std::uint64_t m_next_listener = 1;

  // Blocking jobs that parse frames; stop() waits for them.
  std::mutex m_drain_mutex;
  std::condition_variable m_drains_done;
  int m_drains = 0;
  std::atomic<bool> m_stopping{false};
};

}  // namespace lumo::shell::detail
