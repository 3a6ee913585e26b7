// Pieces the tests of the agents' background updates share: a running-turn registry without
// agent processes, a fake clock that lets a test act between the steps of a wait, and a recorder
// of the events sent to the windows.
#pragma once

#include "FakeClock.h"
#include "platform/TurnStop.h"
#include "store/EventSink.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumo::harness {

class NoAgentProcesses final : public platform::AgentProcesses {
 public:
  std::shared_ptr<platform::ProcessGroup> find_child_group(platform::Pid) override { return nullptr; }
  bool child_alive(platform::Pid) override { return false; }
  bool process_runs(platform::Pid) override { return false; }
  void send_ctrl_c_to_group(platform::Pid) override {}
  void stop_child_group(platform::Pid) override {}
};

// A fake clock that calls a hook on each sleep, so a wait sees its world change between steps.
class SteppedClock final : public base::Clock {
 public:
  base::WallTime wall_now() const override { return m_fake.wall_now(); }
  base::MonoTime mono_now() const override { return m_fake.mono_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    m_fake.sleep_for(duration);
    ++m_sleeps;
    if (on_sleep) on_sleep(m_sleeps);
  }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    return m_fake.wait_until(cv, lock, deadline);
  }
  std::chrono::nanoseconds slept() const { return m_fake.slept(); }
  std::function<void(int)> on_sleep;

 private:
  testing::FakeClock m_fake;
  int m_sleeps = 0;
};

class RecordedEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

}  // namespace lumo::harness
