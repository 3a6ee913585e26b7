// The window events a command test's context broadcast, each as "<event> <payload>", in order.
#pragma once

#include "store/EventSink.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {

class BroadcastLog final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> events() {
    std::lock_guard guard(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

}  // namespace lumo::testing
