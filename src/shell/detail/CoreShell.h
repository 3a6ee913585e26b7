// The part of a shell that only hands on to the shared core: the invoke channel, events, the
// bridge's address, the exit sequence, the start-up windows and the table of windows by label.
// `Entry` is what a backend keeps per window.
#pragma once

#include "shell/Shell.h"
#include "shell/detail/ShellCore.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::shell::detail {

template <class Entry>
class CoreShell : public Shell, public WindowBackend {
 public:
  explicit CoreShell(ShellOptions options) : m_options(std::move(options)) {}

  void set_invoke_handler(InvokeHandler handler) override { m_core->set_invoke_handler(std::move(handler)); }
  void set_run_event_handler(RunEventHandler handler) override {
    m_core->set_run_event_handler(std::move(handler));
  }
  void add_init_script(std::string script) override { m_core->add_init_script(std::move(script)); }

  bool has_window(std::string_view label) const override {
    std::lock_guard lock(m_windows_mutex);
    return m_windows.contains(std::string(label));
  }

  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (auto& [label, entry] : m_windows)
      labels.push_back(label);
    return labels;
  }

  void emit(std::string_view event, JsonText payload) override { m_core->emit(event, std::move(payload)); }
  void emit_to(std::string_view label, std::string_view event, JsonText payload) override {
    m_core->emit_to(label, event, std::move(payload));
  }
  std::uint64_t listen(std::string_view event, EventHandler handler) override {
    return m_core->listen(event, std::move(handler));
  }
  void unlisten(std::uint64_t id) override { m_core->unlisten(id); }

  std::uint16_t port() const override { return m_core->port(); }
  const std::string& token() const override { return m_core->token(); }
  std::string page_url(std::string_view label) const override { return m_core->page_url(label); }

  void request_exit(int exit_code) override {
    post([this, exit_code] {
      RunEvent event{RunEventKind::ExitRequested, exit_code};
      m_core->fire(event);
      if (!event.prevent_exit) exit(exit_code);
    });
  }

  void exit(int exit_code) override {
    if (!on_event_loop_thread()) return post([this, exit_code] { exit(exit_code); });
    if (m_done) return;
    RunEvent event{RunEventKind::Exit, exit_code};
    m_core->fire(event);
    m_exit_code = exit_code;
    m_done = true;
    quit_loop();
  }

  // WindowBackend
  void post_to_loop(std::function<void()> task) override { post(std::move(task)); }
  void exit_loop(int exit_code) override { exit(exit_code); }

 protected:
  Result<void> start_core() {
    m_core = TRY(ShellCore::create(m_options, *this));
    return {};
  }
  void stop_core() {
    if (m_core) m_core->stop();
  }

  // The loop's first steps: the windows configured to exist at start (one that fails is logged
  // and skipped), then the Ready run event and the page address.
  void open_start_windows() {
    for (const config::WindowConfig& window : m_options.windows) {
      if (!window.create_at_start) continue;
      auto created = create_window(WindowSpec{std::string(window.label), std::string(window.title), window});
      if (!created)
        m_core->log().line(fmt::format("[lumo] window {}: {}", window.label, created.error().message()));
    }
    RunEvent ready{RunEventKind::Ready};
    m_core->fire(ready);
    m_core->announce();
  }

  // Ends the backend's loop once exit() has marked it done; a loop that checks m_done itself
  // needs nothing more.
  virtual void quit_loop() {}

  ShellOptions m_options;
  std::unique_ptr<ShellCore> m_core;
  mutable std::mutex m_windows_mutex;
  std::map<std::string, Entry> m_windows;
  // Set on the loop thread by exit(); read from any thread.
  std::atomic<bool> m_done{false};
  int m_exit_code = 0;
};

}  // namespace lumo::shell::detail
