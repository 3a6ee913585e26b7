#include "shell/detail/PageHub.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "config/Capability.h"
#include "platform/SecureRandom.h"
#include "shell/detail/Frames.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace lumo::shell::detail {

namespace {

using Json = nlohmann::ordered_json;

// Logs each reply of one traced page before passing it on.
class TracingSink final : public ReplySink {
 public:
  TracingSink(std::shared_ptr<ReplySink> inner, base::Logger& log, std::string label, std::string command)
      : m_inner(std::move(inner)), m_log(log), m_label(std::move(label)), m_command(std::move(command)) {}
  void send_reply(std::uint64_t id, bool ok, std::string_view body) override {
    if (ok)
      m_log.line(fmt::format("[shell] {} {} #{}: ok", m_label, m_command, id));
    else
      m_log.line(fmt::format("[shell] {} {} #{}: failed: {}", m_label, m_command, id, body));
    m_inner->send_reply(id, ok, body);
  }
  void send_value(std::uint64_t id, JsonText value) override {
    m_log.line(fmt::format("[shell] {} {} #{}: ok", m_label, m_command, id));
    m_inner->send_value(id, std::move(value));
  }
  void send_error(std::uint64_t id, std::string_view message, std::string_view kind) override {
    m_log.line(fmt::format("[shell] {} {} #{}: failed ({}): {}", m_label, m_command, id, kind, message));
    m_inner->send_error(id, message, kind);
  }

 private:
  std::shared_ptr<ReplySink> m_inner;
  base::Logger& m_log;
  std::string m_label;
  std::string m_command;
};

// Frames up to this size are parsed on the I/O thread that read them: a page's poll takes
// microseconds to parse and holds up no other page there.
constexpr std::size_t kParseOnIoThread = 4 * 1024;
// Larger frames up to this size are parsed on the event-loop thread, larger ones on a blocking
// thread.
constexpr std::size_t kParseOnLoop = 64 * 1024;

JsonText json_text(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return JsonText{std::move(out)};
}

JsonText payload_member(const Json& args) {
  if (!args.is_object()) return {};
  auto it = args.find("payload");
  if (it == args.end()) return {};
  return JsonText{base::compact_json(*it)};
}

}  // namespace

PageHub::PageHub(PageHubOptions options, PageHubHost& host) : m_options(std::move(options)), m_host(host) {}

Result<std::unique_ptr<PageHub>> PageHub::start(PageHubOptions options, PageHubHost& host) {
  if (!options.runtime || !options.log) return Error("the shell needs a runtime and a logger");
  std::unique_ptr<PageHub> hub(new PageHub(std::move(options), host));
  const PageHubOptions& o = hub->m_options;
  hub->m_token = o.token.empty() ? TRY(platform::secure_random_hex(32)) : o.token;
  BridgeOptions bridge_options;
  bridge_options.port = o.port;
  bridge_options.token = hub->m_token;
  // Independent of the token: the prefix shows in the page's address bar, the token does not.
  bridge_options.page_key = TRY(platform::secure_random_hex(32));
  bridge_options.assets = o.assets;
  bridge_options.asset_files = o.asset_files;
  bridge_options.documents = o.documents;
  bridge_options.trace = o.trace;
  hub->m_bridge = TRY(Bridge::start(*o.runtime, *o.log, std::move(bridge_options), *hub));
  hub->m_port = hub->m_bridge->port();
  return hub;
}

PageHub::~PageHub() {
  stop();
}

void PageHub::stop() {
  if (m_bridge) m_bridge->stop();
  m_stopping = true;
  {
    // A drain in the middle of a frame finishes that frame; none starts another.
    std::unique_lock lock(m_drain_mutex);
    m_drains_done.wait(lock, [this] { return m_drains == 0; });
  }
  std::lock_guard lock(m_mutex);
  m_pages.clear();
}

void PageHub::set_command_handler(CommandHandler& handler) {
  m_commands.store(&handler);
}

void PageHub::add_init_script(std::string script) {
  std::lock_guard lock(m_mutex);
  if (!m_init_script.empty() && m_init_script.back() != '\n') m_init_script += '\n';
  m_init_script += script;
}

void PageHub::set_page_load_handler(PageLoadHandler handler) {
  auto shared = handler ? std::make_shared<const PageLoadHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(m_mutex);
  m_page_load = std::move(shared);
}

void PageHub::set_page_close_handler(PageCloseHandler handler) {
  auto shared = handler ? std::make_shared<const PageCloseHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(m_mutex);
  m_page_close = std::move(shared);
}

void PageHub::on_page_load(std::string_view label) {
  std::shared_ptr<const PageLoadHandler> handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_page_load;
  }
  if (handler) (*handler)(label);
}

std::string PageHub::init_script() {
  std::lock_guard lock(m_mutex);
  return m_init_script;
}

std::string PageHub::page_url(std::string_view label) const {
  std::string url = fmt::format("http://127.0.0.1:{}/?token={}", m_port, m_token);
  if (!label.empty()) url += fmt::format("&label={}", label);
  return url;
}

std::uint64_t PageHub::listen(std::string_view event, EventHandler handler) {
  std::lock_guard lock(m_mutex);
  std::uint64_t id = m_next_listener++;
  m_listeners.emplace(id, Listener{std::string(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void PageHub::unlisten(std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  m_listeners.erase(id);
}

void PageHub::deliver(const Event& event, std::string_view only_label) {
  std::vector<std::shared_ptr<BridgeConnection>> pages;
  std::vector<std::shared_ptr<EventHandler>> handlers;
  {
    std::lock_guard lock(m_mutex);
    for (auto& [id, page] : m_pages) {
      const auto& connection = page.connection;
      if (!only_label.empty() && connection->label() != only_label) continue;
      // A page whose window the capability does not name cannot listen to events.
      if (!config::capability_allows("plugin:event|listen", connection->label(), true)) continue;
      pages.push_back(connection);
    }
    for (auto& [id, listener] : m_listeners)
      if (listener.event == event.name) handlers.push_back(listener.handler);
  }
  if (!pages.empty()) {
    std::string frame = event_frame(event.name, event.payload.view());
    for (auto& page : pages)
      page->send_text(frame);
  }
  for (auto& handler : handlers)
    (*handler)(event);
}

void PageHub::emit(std::string_view event, JsonText payload, std::string_view source_label) {
  deliver(Event{std::string(event), std::move(payload), std::string(source_label)}, {});
}

void PageHub::emit_to(std::string_view label, std::string_view event, JsonText payload,
                        std::string_view source_label) {
  if (label.empty()) return;
  deliver(Event{std::string(event), std::move(payload), std::string(source_label)}, label);
}

void PageHub::on_open(const std::shared_ptr<BridgeConnection>& connection) {
  std::lock_guard lock(m_mutex);
  m_pages[connection->connection_id()] = Page{connection, std::make_shared<Inbox>()};
}

void PageHub::on_close(std::uint64_t connection_id) {
  std::shared_ptr<const PageCloseHandler> handler;
  std::string label;
  {
    std::lock_guard lock(m_mutex);
    auto page = m_pages.find(connection_id);
    if (page == m_pages.end()) return;
    label = page->second.connection->label();
    m_pages.erase(page);
    handler = m_page_close;
  }
  if (handler) (*handler)(label, connection_id);
}

// Keeps stop() waiting while a drain job exists (queued or running); dropped with the job.
class PageHub::DrainTicket {
 public:
  explicit DrainTicket(PageHub& hub) : m_hub(hub) {
    std::lock_guard lock(m_hub.m_drain_mutex);
    ++m_hub.m_drains;
  }
  ~DrainTicket() {
    std::lock_guard lock(m_hub.m_drain_mutex);
    if (--m_hub.m_drains == 0) m_hub.m_drains_done.notify_all();
  }

 private:
  PageHub& m_hub;
};

// A large or slow frame holds up no other page and no asset: a frame up to 4 KiB is parsed on the
// I/O thread that read it, one up to 64 KiB on the event-loop thread, where its command runs
// anyway, a larger one on a blocking thread. A call the command handler takes on any thread is then
// taken at once on the I/O thread, sparing it the hand-offs to the loop and back, but only while
// nothing of its page waits for the loop or a blocking thread: a page's frames are taken in the
// order they came. While any of its frames waits for a blocking thread, the ones after it wait in
// its inbox too.
void PageHub::on_frame(const std::shared_ptr<BridgeConnection>& connection, std::string text) {
  std::shared_ptr<Inbox> inbox;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_pages.find(connection->connection_id());
    if (it == m_pages.end()) return;
    inbox = it->second.inbox;
  }
  // One connection's frames come one at a time, so meanwhile only a drain ending or the loop
  // taking a frame can change `draining` and `on_loop`, and only from true to false and downwards.
  std::unique_lock lock(inbox->mutex);
  if (!inbox->draining && text.size() <= kParseOnLoop) {
    bool waiting = inbox->on_loop > 0;
    lock.unlock();
    if (text.size() > kParseOnIoThread)
      return to_loop(connection, inbox, [text = std::move(text)] { return parse_page_frame(text); });
    Parsed parsed = parse_page_frame(text);
    if (!waiting && takes_anywhere(parsed)) return take_frame(connection, std::move(parsed));
    auto shared = std::make_shared<Parsed>(std::move(parsed));
    return to_loop(connection, inbox, [shared] { return std::move(*shared); });
  }
  inbox->frames.push_back(std::move(text));
  if (inbox->draining) return;
  inbox->draining = true;
  lock.unlock();
  auto ticket = std::make_unique<DrainTicket>(*this);
  m_options.runtime->spawn_blocking(
      [this, connection, inbox, ticket = std::move(ticket)] { drain(connection, inbox); });
}

void PageHub::to_loop(const std::shared_ptr<BridgeConnection>& connection, const std::shared_ptr<Inbox>& inbox,
                      std::function<Parsed()> parse) {
  {
    std::lock_guard lock(inbox->mutex);
    ++inbox->on_loop;
  }
  m_host.post_to_loop([this, connection, inbox, parse = std::move(parse)] {
    take_frame(connection, parse());
    std::lock_guard lock(inbox->mutex);
    --inbox->on_loop;
  });
}

void PageHub::drain(const std::shared_ptr<BridgeConnection>& connection, const std::shared_ptr<Inbox>& inbox) {
  for (;;) {
    std::string text;
    {
      std::lock_guard lock(inbox->mutex);
      if (inbox->frames.empty() || m_stopping) {
        inbox->draining = false;
        return;
      }
      text = std::move(inbox->frames.front());
      inbox->frames.pop_front();
    }
    auto parsed = std::make_shared<Parsed>(parse_page_frame(text));
    to_loop(connection, inbox, [parsed] { return std::move(*parsed); });
  }
}

bool PageHub::takes_anywhere(const Parsed& parsed) const {
  if (std::holds_alternative<FrameError>(parsed)) return true;
  const auto* invoke_frame = std::get_if<InvokeFrame>(&std::get<PageFrame>(parsed));
  // The shell's own operations act on windows and events, which the loop owns.
  if (!invoke_frame || invoke_frame->command.starts_with("plugin:")) return false;
  return m_commands.load()->invokes_anywhere(invoke_frame->command);
}

void PageHub::on_oversized_frame(const std::shared_ptr<BridgeConnection>& connection, std::string head) {
  std::string message = fmt::format("the frame is larger than {} MiB, the most the bridge takes", kMaxFrame >> 20);
  if (auto id = refused_frame_id(head)) return connection->send_reply(*id, false, message);
  m_options.log->line(fmt::format("[shell] {} page sent a frame larger than {} MiB; it was dropped", connection->label(),
                          kMaxFrame >> 20));
}

void PageHub::take_frame(const std::shared_ptr<BridgeConnection>& connection, Parsed parsed) {
  if (auto* error = std::get_if<FrameError>(&parsed)) {
    if (error->id)
      connection->send_reply(*error->id, false, error->message);
    else
      m_options.log->line(fmt::format("[shell] {} page sent a bad frame: {}", connection->label(), error->message));
    return;
  }
  auto& frame = std::get<PageFrame>(parsed);
  if (auto* emit_frame = std::get_if<EmitFrame>(&frame)) {
    std::string_view operation = emit_frame->to ? "plugin:event|emit_to" : "plugin:event|emit";
    if (!config::capability_allows(operation, connection->label(), true)) {
      m_options.log->line(fmt::format("[shell] {} page may not emit events", connection->label()));
      return;
    }
    if (emit_frame->to)
      emit_to(*emit_frame->to, emit_frame->event, std::move(emit_frame->payload), connection->label());
    else
      emit(emit_frame->event, std::move(emit_frame->payload), connection->label());
    return;
  }
  auto& invoke_frame = std::get<InvokeFrame>(frame);
  auto invocation = std::make_unique<Invocation>();
  invocation->command = std::move(invoke_frame.command);
  invocation->label = connection->label();
  invocation->page = connection->connection_id();
  invocation->args = std::move(invoke_frame.args);
  invocation->duplicate = std::move(invoke_frame.duplicate);
  std::shared_ptr<ReplySink> sink = connection;
  if (m_options.trace) {
    m_options.log->line(
        fmt::format("[shell] {} invoked {} #{}", invocation->label, invocation->command, invoke_frame.id));
    sink = std::make_shared<TracingSink>(connection, *m_options.log, invocation->label, invocation->command);
  }
  invocation->responder = Responder(std::move(sink), invoke_frame.id);
  dispatch(std::move(*invocation));
}

void PageHub::dispatch(Invocation invocation) {
  if (invocation.command.starts_with("plugin:")) return run_shell_operation(std::move(invocation));
  CommandHandler& commands = *m_commands.load();
  std::string command = invocation.command;
  Responder& responder = invocation.responder;
  // A name no command has is not found, whichever window calls it; of the commands that exist,
  // each window reaches only those its view calls, whatever a page in it sends.
  if (!commands.contains(command)) return responder.reject(fmt::format("Command {} not found", command));
  if (!m_host.command_allowed(invocation.label, command))
    return responder.reject(fmt::format("{} not allowed", command));
  if (!commands.invoke(std::move(invocation))) responder.reject(fmt::format("Command {} not found", command));
}

void PageHub::run_shell_operation(Invocation invocation) {
  const std::string& name = invocation.command;
  Responder& responder = invocation.responder;
  if (!config::capability_allows(name, invocation.label, true))
    return responder.reject(fmt::format("{} not allowed", name));

  std::string_view rest = std::string_view(name).substr(std::string_view("plugin:").size());
  std::size_t bar = rest.find('|');
  std::string_view group = rest.substr(0, bar);
  std::string_view operation = rest.substr(bar + 1);
  const Json& args = invocation.args.get();

  if (group == "app") {
    if (operation == "name") return responder.resolve(json_text(config::kProductName));
    if (operation == "version") return responder.resolve(json_text(config::kVersion));
    if (operation == "identifier") return responder.resolve(json_text(config::kIdentifier));
    if (operation == "shell_version") return responder.resolve(json_text("1.0.0"));
    if (operation == "bundle_type") return responder.resolve(json_text("deb"));
    if (operation == "supports_multiple_windows") return responder.resolve(JsonText{"true"});
    return responder.resolve(JsonText::null());
  }
  if (group == "event") {
    auto event = base::string_or_none(args, "event");
    if (operation == "emit" || operation == "emit_to") {
      if (!event || event->empty()) return responder.reject("the event has no name");
      if (operation == "emit") {
        emit(*event, payload_member(args), invocation.label);
      } else {
        auto target = base::string_or_none(args, "target");
        if (!target) {
          auto it = args.is_object() ? args.find("target") : args.end();
          if (it != args.end() && it->is_object() && it->contains("label") && (*it)["label"].is_string())
            target = (*it)["label"].get<std::string>();
        }
        if (!target) return responder.reject("the event has no target window");
        emit_to(*target, *event, payload_member(args), invocation.label);
      }
      return responder.resolve(JsonText::null());
    }
    // A page's WebSocket already receives every event meant for its window; the page keeps its
    // own handlers, so listening needs no state here.
    if (operation == "listen") {
      std::uint64_t id;
      {
        std::lock_guard lock(m_mutex);
        id = m_next_listener++;
      }
      return responder.resolve(JsonText{std::to_string(id)});
    }
    return responder.resolve(JsonText::null());
  }
  if (group == "window")
    return responder.answer(m_host.window_operation(invocation.label, operation, invocation.args));
  if (group == "dialog") return m_host.dialog_operation(invocation.label, operation, invocation.args, std::move(responder));
  responder.reject(fmt::format("{} is not available in this shell", name));
}

}  // namespace lumo::shell::detail
