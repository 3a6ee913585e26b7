// The window events a run test's table sent, parsed, with waits for the one a test expects.
#pragma once

#include "store/EventSink.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {

struct RunEvent {
  std::string name;
  nlohmann::json payload;
};

class RunEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.push_back({std::string(event), nlohmann::json::parse(payload)});
    m_changed.notify_all();
  }
  void clear() {
    std::lock_guard guard(m_mutex);
    m_events.clear();
  }
  std::vector<RunEvent> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  // The payloads of the "lumo://run" events, in order.
  std::vector<nlohmann::json> runs() const { return named("lumo://run"); }
  std::vector<nlohmann::json> data() const { return named("lumo://run-data"); }
  // Waits, in real time, until `done` holds for the events so far; false after `limit`.
  bool wait_until(const std::function<bool(const std::vector<RunEvent>&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return done(m_events); });
  }
  // Waits for a "lumo://run" event with this state.
  bool wait_for_state(std::string_view state, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    return wait_until(
        [&](const std::vector<RunEvent>& events) {
          for (const RunEvent& event : events)
            if (event.name == "lumo://run" && event.payload["state"] == state) return true;
          return false;
        },
        limit);
  }

 private:
  std::vector<nlohmann::json> named(std::string_view name) const {
    std::lock_guard guard(m_mutex);
    std::vector<nlohmann::json> out;
    for (const RunEvent& event : m_events)
      if (event.name == name) out.push_back(event.payload);
    return out;
  }
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<RunEvent> m_events;
};

}  // namespace lumo::testing
