/*
 * Keeps one asynchronous wait for SIGINT or SIGTERM pending and starts the next after each
 * callback. The waits share the state with the owner, so a handler still queued can run after the
 * owner is gone.
 */
#include "shell/detail/ExitSignals.h"

#include "base/Runtime.h"

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <mutex>

namespace lumo::shell::detail {

struct ExitSignals::State {
  explicit State(boost::asio::io_context& io) : set(io, SIGINT, SIGTERM) {}
  boost::asio::signal_set set;
  std::mutex mutex;
  std::function<void(const char*)> on_signal;
};

ExitSignals::ExitSignals(base::Runtime& runtime, std::function<void(const char* name)> on_signal)
    : m_state(std::make_shared<State>(runtime.io_context())) {
  m_state->on_signal = std::move(on_signal);
  listen(m_state);
}

void ExitSignals::listen(const std::shared_ptr<State>& state) {
  state->set.async_wait([state](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    {
      // Held through the callback, so the destructor waits for a running one to return.
      std::lock_guard lock(state->mutex);
      if (!state->on_signal) return;
      state->on_signal(signal == SIGINT ? "SIGINT" : "SIGTERM");
    }
    listen(state);
  });
}

ExitSignals::~ExitSignals() {
  boost::system::error_code ignored;
  m_state->set.cancel(ignored);
  // Cancelling can't recall a handler already queued with success; the emptied callback stops that
  // one.
  std::lock_guard lock(m_state->mutex);
  m_state->on_signal = nullptr;
}

}  // namespace lumo::shell::detail
