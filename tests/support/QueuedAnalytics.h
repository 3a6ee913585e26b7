// The analytics of the code under test kept in an analytics queue, as the application keeps them,
// so a test reads them as the queue stores them.
#pragma once

#include "backend/AnalyticsQueue.h"
#include "platform/Analytics.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::testing {

class QueuedAnalytics final : public platform::Analytics {
 public:
  // `queue` must outlive this.
  explicit QueuedAnalytics(backend::AnalyticsQueue& queue) : m_queue(queue) {}
  void track_event(std::string_view name, const nlohmann::ordered_json& properties) override {
    m_queue.track_event(name, properties);
  }
  void track_action(std::string_view name, std::string_view action, const nlohmann::ordered_json& properties) override {
    m_queue.track_action(name, action, properties);
  }
  void track_error(std::string_view area, std::string_view code, bool fatal,
                   const nlohmann::ordered_json& properties) override {
    m_queue.track_error(area, code, fatal, properties);
  }
  void track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                   const nlohmann::ordered_json& properties) override {
    m_queue.track_stall(area, what, after_ms, properties);
  }
  void track_shown(std::string_view what, const nlohmann::ordered_json& properties) override {
    m_queue.track_shown(what, properties);
  }
  std::optional<double> seconds_since_shown(std::string_view what) override { return m_queue.seconds_since_shown(what); }

 private:
  backend::AnalyticsQueue& m_queue;
};

}  // namespace lumo::testing
