#include "shell/Shell.h"

#include "base/JsonWriter.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "config/WindowCommands.h"
#include "platform/Desktop.h"
#include "platform/DisplaySetup.h"
#include "platform/SharedLibrary.h"
#include "shell/detail/DialogOperations.h"
#include "shell/detail/ExitSignals.h"
#include "shell/detail/GtkModule.h"
#include "shell/detail/HeadlessBackend.h"
#include "shell/detail/PageHub.h"
#include "shell/detail/ServedDocuments.h"
#include "shell/detail/WindowBackend.h"
#include "shell/detail/WindowOperations.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace lumo::shell {

using detail::WindowAction;
using detail::WindowBackend;

struct Shell::State final : detail::WindowEvents, detail::PageHubHost {
  ShellOptions options;
  // Before the hub, which serves them until it goes.
  detail::ServedDocuments documents;
  std::unique_ptr<WindowBackend> backend;
  std::unique_ptr<detail::PageHub> hub;
  std::unique_ptr<detail::ExitSignals> signals;
  Shell* shell = nullptr;

  mutable std::mutex mutex;
  RunEventHandler run_event;
  std::function<void()> exit_signal;
  // A signal came while no handler was set: the next handler set is told of it.
  bool exit_signal_pending = false;
  // The windows by label, as they were created.
  std::map<std::string, WindowSpec, std::less<>> windows;
  // Labels whose window the backend is opening: taken, but not a window yet.
  std::set<std::string, std::less<>> opening;
  std::map<std::string, CloseGuard, std::less<>> close_guards;
  std::map<std::string, std::function<void()>, std::less<>> frame_listeners;
  std::map<std::string, std::function<void()>, std::less<>> destroy_listeners;
  // Per window, the file its last save dialog answered with.
  std::map<std::string, std::string, std::less<>> save_choices;
  // Whether the shell still stands, for what a runtime thread is told after the backend's event.
  struct Alive {
    std::mutex mutex;
    bool yes = true;
  };
  std::shared_ptr<Alive> alive = std::make_shared<Alive>();
  // Set on the loop thread by exit(); read from any thread.
  std::atomic<bool> done{false};
  int exit_code = 0;

  void window_closed(std::string_view label) override {
    bool last;
    std::function<void()> destroyed;
    {
      std::lock_guard lock(mutex);
      auto it = windows.find(label);
      if (it == windows.end()) return;
      windows.erase(it);
      last = windows.empty();
      if (auto listener = destroy_listeners.find(label); listener != destroy_listeners.end())
        destroyed = listener->second;
    }
    if (destroyed) destroyed();
    if (last && !done) shell->request_exit(0);
  }

  bool close_requested(std::string_view label) override {
    CloseGuard guard;
    {
      std::lock_guard lock(mutex);
      auto it = close_guards.find(label);
      if (it != close_guards.end()) guard = it->second;
    }
    return !guard || guard();
  }

  void window_moved(std::string_view label) override {
    std::function<void()> listener;
    {
      std::lock_guard lock(mutex);
      auto it = frame_listeners.find(label);
      if (it != frame_listeners.end()) listener = it->second;
    }
    if (listener) listener();
  }

  void page_storage_changed(std::string_view storage) override { options.notices.get().page_storage_changed(storage); }

  // The windows can't go on without their display: the quit a signal makes, from a runtime
  // thread, since the backend tells of it from inside its loop.
  void display_lost() override {
    options.log->line("[lumo] the display went away: quitting");
    options.runtime->post([this, alive = alive] {
      std::lock_guard lock(alive->mutex);
      if (alive->yes) exit_requested();
    });
  }

  // A signal or the display's end: the application's own quit once it has set its handler.
  void exit_requested() {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex);
      handler = exit_signal;
      // The start may be waiting, before it sets its handler, on what that handler ends (a
      // git that hangs): the handler is told once it is set.
      if (!handler) exit_signal_pending = true;
    }
    if (handler)
      handler();
    else
      shell->exit(0);
  }

  void post_to_loop(std::function<void()> task) override { backend->post(std::move(task)); }

  bool command_allowed(std::string_view label, std::string_view command) override {
    return options.command_rule.get().command_allowed(label, command);
  }

  void fire(RunEvent& event) {
    RunEventHandler handler;
    {
      std::lock_guard lock(mutex);
      handler = run_event;
    }
    if (handler) handler(event);
  }

  // Runs `f` where the backend's windows may be touched, and gives its result; callers off the
  // loop thread wait for it when the backend needs its loop.
  template <class T>
  Result<T> on_window_thread(std::function<Result<T>()> f) {
    if (!backend->windows_need_loop_thread() || backend->on_loop_thread()) return f();
    if (done) return Error("the window loop has stopped");
    // The promise lives only in the task: a task the loop drops unrun breaks it, and the caller
    // hears at once instead of waiting out the limit.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    backend->post([promise = std::move(promise), f = std::move(f)] { promise->set_value(f()); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return Error("the window loop did not answer");
    try {
      return future.get();
    } catch (const std::future_error&) {
      // The loop ended first and dropped the task unrun.
      return Error("the window loop has stopped");
    }
  }

  Result<void> act(std::string_view label, WindowAction action) {
    return on_window_thread<void>([this, label = std::string(label), action] { return backend->act(label, action); });
  }

  // A page's "plugin:window|<operation>", on the loop thread.
  Result<JsonText> window_operation(std::string_view label, std::string_view operation,
                                    const records::JsonValue& args) override {
    if (operation == "get_all_windows") {
      std::string out = "[";
      for (auto& l : shell->window_labels()) {
        if (out.size() > 1) out += ',';
        base::append_json_string(out, l);
      }
      return JsonText{out + "]"};
    }
    std::optional<WindowSpec> spec;
    {
      std::lock_guard lock(mutex);
      auto it = windows.find(label);
      if (it != windows.end()) spec = it->second;
    }
    if (!spec) return Error(fmt::format("no window labelled {}", label));
    return detail::run_window_operation(*backend, *spec, operation, args);
  }

  // A page's "plugin:dialog|<operation>", on the loop thread; answered once the user has chosen.
  void dialog_operation(std::string_view label, std::string_view operation, const records::JsonValue& args,
                        Responder responder) override {
    auto request = detail::read_dialog_request(operation, args);
    if (!request) return responder.reject(request.error().message());
    auto waiting = std::make_shared<Responder>(std::move(responder));
    auto asked = std::make_shared<const detail::DialogRequest>(*request);
    backend->show_dialog(label, std::move(*request),
                         [this, waiting, asked, label = std::string(label)](Result<detail::DialogChoice> choice) {
                           if (asked->kind == detail::DialogKind::Save) note_save_choice(label, choice);
                           waiting->answer(detail::dialog_answer(*asked, std::move(choice)));
                         });
  }

  // A save dialog's answer replaces what the window's last one chose; one without a file (cancelled,
  // or no dialog could be shown) leaves the window no choice.
  void note_save_choice(const std::string& window, const Result<detail::DialogChoice>& choice) {
    std::lock_guard lock(mutex);
    if (choice && choice->accepted && !choice->paths.empty())
      save_choices[window] = choice->paths.front();
    else
      save_choices.erase(window);
  }

  // The loop's first steps: the windows configured to exist at start (one that fails is logged
  // and skipped), then the Ready run event and the page address.
  void open_start_windows() {
    for (const config::WindowConfig& window : options.windows) {
      if (!window.create_at_start) continue;
      auto created = shell->create_window(WindowSpec{std::string(window.label), std::string(window.title), window});
      if (!created) options.log->line(fmt::format("[lumo] window {}: {}", window.label, created.error().message()));
    }
    RunEvent ready{RunEventKind::Ready};
    fire(ready);
    options.notices.get().announce(fmt::format("Lumo is running at {}", hub->page_url("")));
  }
};

namespace {

class BuiltinCommandRule final : public CommandRule {
 public:
  bool command_allowed(std::string_view label, std::string_view command) const override {
    return config::window_allows_command(label, command);
  }
};

}  // namespace

ShellNotices& no_shell_notices() {
  // Holds nothing: shared by every shell made without notices.
  static NoShellNotices none;
  return none;
}

const CommandRule& builtin_command_rule() {
  static const BuiltinCommandRule rule;
  return rule;
}

namespace {

using BackendFactory = std::function<Result<std::unique_ptr<WindowBackend>>(detail::WindowEvents&, base::Logger&)>;

Result<std::unique_ptr<Shell>> assemble(ShellOptions options, const BackendFactory& make_backend) {
  auto state = std::make_unique<Shell::State>();
  Shell::State& s = *state;
  if (!options.runtime || !options.log) return Error("the shell needs a runtime and a logger");
  s.options = std::move(options);
  s.backend = TRY(make_backend(s, *s.options.log));
  if (s.options.page_storage)
    s.backend->keep_page_storage(s.options.page_storage->empty() ? std::string("{}") : *s.options.page_storage);
  auto shell = std::make_unique<Shell>(std::move(state));
  s.shell = shell.get();

  detail::PageHubOptions hub;
  hub.runtime = s.options.runtime;
  hub.log = s.options.log;
  hub.assets = s.options.assets;
  hub.asset_files.scope = s.options.asset_scope;
  hub.asset_files.refused = s.options.asset_refused;
  hub.documents = &s.documents;
  hub.port = s.options.port;
  hub.token = s.options.token;
  hub.trace = s.options.trace;
  s.hub = TRY(detail::PageHub::start(std::move(hub), s));
  if (s.options.handle_signals) {
    s.signals = std::make_unique<detail::ExitSignals>(*s.options.runtime, [&s](const char* name) {
      s.options.log->line(fmt::format("[lumo] {} received: quitting", name));
      s.exit_requested();
    });
  }
  return shell;
}

}  // namespace

Shell::Shell(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Shell::~Shell() {
  {
    std::lock_guard lock(m_state->alive->mutex);
    m_state->alive->yes = false;
  }
  stop_serving();
  m_state->backend.reset();
  m_state->hub.reset();
}

void Shell::stop_serving() {
  m_state->signals.reset();
  if (m_state->hub) m_state->hub->stop();
}

void Shell::set_command_handler(CommandHandler& handler) {
  m_state->hub->set_command_handler(handler);
}

void Shell::set_page_load_handler(PageLoadHandler handler) {
  m_state->hub->set_page_load_handler(std::move(handler));
}

void Shell::set_page_close_handler(PageCloseHandler handler) {
  m_state->hub->set_page_close_handler(std::move(handler));
}

void Shell::set_exit_signal_handler(std::function<void()> handler) {
  std::function<void()> told;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->exit_signal = std::move(handler);
    if (m_state->exit_signal && std::exchange(m_state->exit_signal_pending, false))
      told = m_state->exit_signal;
  }
  if (told) told();
}

void Shell::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(m_state->mutex);
  m_state->run_event = std::move(handler);
}

std::optional<std::string> Shell::chosen_save_path(std::string_view label) const {
  std::lock_guard lock(m_state->mutex);
  auto it = m_state->save_choices.find(label);
  if (it == m_state->save_choices.end()) return std::nullopt;
  return it->second;
}

Result<std::string> Shell::serve_document(std::string bytes, std::string type) {
  return m_state->documents.add(std::move(bytes), std::move(type));
}

void Shell::add_init_script(std::string script) {
  m_state->hub->add_init_script(std::move(script));
}

int Shell::run() {
  m_state->backend->run_loop([this] { m_state->open_start_windows(); });
  return m_state->exit_code;
}

void Shell::post(std::function<void()> task) {
  m_state->backend->post(std::move(task));
}

bool Shell::on_event_loop_thread() const {
  return m_state->backend->on_loop_thread();
}

bool Shell::pages_in_browser() const {
  return m_state->backend->pages_in_browser();
}

void Shell::request_exit(int exit_code) {
  post([this, exit_code] {
    RunEvent event{RunEventKind::ExitRequested, exit_code};
    m_state->fire(event);
    if (!event.prevent_exit) exit(exit_code);
  });
}

void Shell::exit(int exit_code) {
  if (!on_event_loop_thread()) return post([this, exit_code] { exit(exit_code); });
  if (m_state->done) return;
  RunEvent event{RunEventKind::Exit, exit_code};
  m_state->fire(event);
  m_state->exit_code = exit_code;
  m_state->done = true;
  m_state->backend->quit_loop();
}

Result<void> Shell::create_window(WindowSpec spec) {
  State& s = *m_state;
  return s.on_window_thread<void>([&s, spec = std::move(spec)]() -> Result<void> {
    {
      std::lock_guard lock(s.mutex);
      if (s.windows.contains(spec.label) || !s.opening.insert(spec.label).second)
        return Error(fmt::format("a window labelled {} already exists", spec.label));
    }
    auto opened = s.backend->open_window(spec, s.hub->page_url(spec.label));
    // Known to the callers (has_window, close_window...) only once the backend has it.
    std::lock_guard lock(s.mutex);
    s.opening.erase(spec.label);
    if (opened) s.windows.emplace(spec.label, spec);
    return opened;
  });
}

Result<void> Shell::show_window(std::string_view label) {
  return m_state->act(label, WindowAction::Show);
}

Result<void> Shell::hide_window(std::string_view label) {
  return m_state->act(label, WindowAction::Hide);
}

Result<void> Shell::focus_window(std::string_view label) {
  return m_state->act(label, WindowAction::Focus);
}

Result<void> Shell::close_window(std::string_view label) {
  return m_state->act(label, WindowAction::Close);
}

void Shell::set_close_guard(std::string_view label, CloseGuard guard) {
  std::lock_guard lock(m_state->mutex);
  if (guard) {
    m_state->close_guards.insert_or_assign(std::string(label), std::move(guard));
  } else if (auto it = m_state->close_guards.find(label); it != m_state->close_guards.end()) {
    m_state->close_guards.erase(it);
  }
}

bool Shell::has_window(std::string_view label) const {
  std::lock_guard lock(m_state->mutex);
  return m_state->windows.contains(label);
}

bool Shell::window_visible(std::string_view label) {
  if (!has_window(label)) return false;
  auto state = m_state->on_window_thread<detail::WindowState>(
      [this, label = std::string(label)] { return m_state->backend->state(label); });
  return state && state->visible;
}

bool Shell::window_focused(std::string_view label) {
  if (!has_window(label)) return false;
  auto state = m_state->on_window_thread<detail::WindowState>(
      [this, label = std::string(label)] { return m_state->backend->state(label); });
  return state && state->focused;
}

Result<WindowFrame> Shell::window_frame(std::string_view label) {
  State& s = *m_state;
  return s.on_window_thread<WindowFrame>([&s, label = std::string(label)] { return s.backend->frame(label); });
}

Result<void> Shell::set_window_rect(std::string_view label, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height) {
  State& s = *m_state;
  return s.on_window_thread<void>([&s, label = std::string(label), x, y, width, height] {
    return s.backend->set_outer_rect(label, x, y, width, height);
  });
}

void Shell::set_frame_listener(std::string_view label, std::function<void()> moved) {
  std::lock_guard lock(m_state->mutex);
  if (moved)
    m_state->frame_listeners.insert_or_assign(std::string(label), std::move(moved));
  else if (auto it = m_state->frame_listeners.find(label); it != m_state->frame_listeners.end())
    m_state->frame_listeners.erase(it);
}

void Shell::set_destroy_listener(std::string_view label, std::function<void()> destroyed) {
  std::lock_guard lock(m_state->mutex);
  if (destroyed)
    m_state->destroy_listeners.insert_or_assign(std::string(label), std::move(destroyed));
  else if (auto it = m_state->destroy_listeners.find(label); it != m_state->destroy_listeners.end())
    m_state->destroy_listeners.erase(it);
}

Result<void> Shell::popup_menu(std::string_view label, std::vector<MenuItem> items, MenuClosed closed) {
  State& s = *m_state;
  return s.on_window_thread<void>(
      [&s, label = std::string(label), items = std::move(items), closed = std::move(closed)]() mutable {
        return s.backend->popup_menu(label, std::move(items), std::move(closed));
      });
}

Result<void> Shell::set_tray(TraySpec spec, TrayListener& listener) {
  State& s = *m_state;
  return s.on_window_thread<void>([&s, spec = std::move(spec), &listener]() mutable {
    return s.backend->set_tray(std::move(spec), listener);
  });
}

std::vector<std::string> Shell::window_labels() const {
  std::lock_guard lock(m_state->mutex);
  std::vector<std::string> labels;
  for (auto& [label, spec] : m_state->windows)
    labels.push_back(label);
  return labels;
}

Result<platform::NativeWindow> Shell::native_window(std::string_view label) {
  State& s = *m_state;
  const std::uint64_t id = TRY(s.on_window_thread<std::uint64_t>(
      [&s, label = std::string(label)] { return s.backend->native_window(label); }));
  return platform::NativeWindow{id};
}

Result<void> Shell::make_unfocusable(std::string_view label) {
  return m_state->act(label, WindowAction::MakeUnfocusable);
}

Result<void> Shell::set_ignore_pointer(std::string_view label, bool ignore) {
  return m_state->act(label, ignore ? WindowAction::IgnorePointer : WindowAction::TakePointer);
}

Result<void> Shell::show_without_activating(std::string_view label) {
  return m_state->act(label, WindowAction::ShowInactive);
}

Result<void> Shell::raise_window(std::string_view label) {
  return m_state->act(label, WindowAction::Raise);
}

Result<void> Shell::keep_tool_window_style(std::string_view label) {
  return m_state->act(label, WindowAction::KeepToolStyle);
}

Result<void> Shell::set_shown_shape(std::string_view label, std::optional<std::vector<WindowArea>> shown) {
  State& s = *m_state;
  return s.on_window_thread<void>([&s, label = std::string(label), shown = std::move(shown)] {
    return s.backend->set_shown_shape(label, shown);
  });
}

Result<void> Shell::run_on_event_loop(std::function<void()> task) {
  State& s = *m_state;
  if (s.backend->on_loop_thread()) {
    task();
    return {};
  }
  if (s.done) return Error("the window loop has stopped");
  // The promise lives only in the task, so a task the loop drops unrun (it ended meanwhile) breaks
  // it at once.
  auto ran = std::make_shared<std::promise<void>>();
  auto future = ran->get_future();
  s.backend->post([ran = std::move(ran), task = std::move(task)] {
    task();
    ran->set_value();
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return Error("the window loop did not answer");
  try {
    future.get();
  } catch (const std::future_error&) {
    return Error("the window loop has stopped");
  }
  return {};
}

void Shell::emit(std::string_view event, JsonText payload) {
  m_state->hub->emit(event, std::move(payload));
}

void Shell::emit_to(std::string_view label, std::string_view event, JsonText payload) {
  m_state->hub->emit_to(label, event, std::move(payload));
}

std::uint64_t Shell::listen(std::string_view event, EventHandler handler) {
  return m_state->hub->listen(event, std::move(handler));
}

void Shell::unlisten(std::uint64_t id) {
  m_state->hub->unlisten(id);
}

std::uint16_t Shell::port() const {
  return m_state->hub->port();
}

const std::string& Shell::token() const {
  return m_state->hub->token();
}

std::string Shell::page_url(std::string_view label) const {
  return m_state->hub->page_url(label);
}

Result<std::unique_ptr<Shell>> create_headless_shell(ShellOptions options) {
  return assemble(std::move(options), [](detail::WindowEvents& events, base::Logger&) {
    return Result<std::unique_ptr<WindowBackend>>(detail::make_headless_backend(events));
  });
}

Result<std::unique_ptr<Shell>> create_gtk_shell(ShellOptions options) {
  auto module = platform::SharedLibrary::open_beside_program(detail::kGtkModuleFile);
  if (!module) return module.error().with_context("its module is missing or broken");
  auto entry = module->symbol(detail::kGtkModuleEntry);
  if (!entry) return entry.error().with_context("its module is from another build");
  auto make_backend = reinterpret_cast<detail::GtkModuleEntry>(*entry);
  // The toolkit opens its display connection as it starts: never at once with the desktop layer's.
  return assemble(std::move(options), [make_backend](detail::WindowEvents& events, base::Logger& log) {
    Result<std::unique_ptr<WindowBackend>> backend = Error("the window toolkit did not start");
    platform::with_display_setup_held([&] { backend = make_backend(events, log); });
    return backend;
  });
}

}  // namespace lumo::shell
