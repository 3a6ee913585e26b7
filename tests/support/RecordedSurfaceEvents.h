// The desktop surfaces' events as the tests see them: every event sent to a page, in order, kept
// until a test takes it, with a wait for events that other threads send.
#pragma once

#include "surfaces/SurfaceEvents.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::testing {

struct SentEvent {
  std::string label;
  std::string event;
  std::string payload;  // the JSON text as sent

  bool operator==(const SentEvent&) const = default;
  // The payload parsed; throws when it is not JSON.
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(payload); }
  // "<label> <event> <payload>", the payload parsed and printed again.
  std::string line() const { return label + " " + event + " " + json().dump(); }
};

// For GoogleTest's messages.
inline void PrintTo(const SentEvent& sent, std::ostream* out) {
  *out << sent.label << " " << sent.event << " " << sent.payload;
}

// Each event's line().
inline std::vector<std::string> event_lines(const std::vector<SentEvent>& events) {
  std::vector<std::string> lines;
  lines.reserve(events.size());
  for (const SentEvent& sent : events) lines.push_back(sent.line());
  return lines;
}

class RecordedSurfaceEvents final : public surfaces::SurfaceEvents {
 public:
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    std::lock_guard lock(m_mutex);
    m_sent.push_back({std::string(label), std::string(event), std::move(payload)});
    m_changed.notify_all();
  }

  // What was sent so far; kept.
  std::vector<SentEvent> sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  // What was sent so far; forgotten.
  std::vector<SentEvent> take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_sent, {});
  }
  // The payloads of one event, forgotten; the other events are kept.
  std::vector<std::string> take(std::string_view event) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> payloads;
    std::erase_if(m_sent, [&](SentEvent& sent) {
      if (sent.event != event) return false;
      payloads.push_back(std::move(sent.payload));
      return true;
    });
    return payloads;
  }
  // The payloads of one event; every event forgotten.
  std::vector<std::string> take_only(std::string_view event) {
    std::vector<std::string> payloads;
    for (SentEvent& sent : take())
      if (sent.event == event) payloads.push_back(std::move(sent.payload));
    return payloads;
  }
  // What was sent once `count` events are there, or what came within `limit` of real time;
  // forgotten.
  std::vector<SentEvent> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] { return m_sent.size() >= count; });
    return std::exchange(m_sent, {});
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<SentEvent> m_sent;
};

}  // namespace lumo::testing
