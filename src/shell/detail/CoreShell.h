// The part of a shell that only hands on to the shared core: the invoke channel, events, the
// bridge's address and the table of windows by label. `Entry` is what a backend keeps per window.
#pragma once

#include "shell/Shell.h"
#include "shell/detail/ShellCore.h"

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

  ShellOptions m_options;
  std::unique_ptr<ShellCore> m_core;
  mutable std::mutex m_windows_mutex;
  std::map<std::string, Entry> m_windows;
};

}  // namespace lumo::shell::detail
