// The terminal table's window events as a test sees them: every event in order, and each
// terminal's output joined back from its Base64 pieces.
#pragma once

#include "base/Base64.h"
#include "store/EventSink.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {

class TerminalEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    auto value = nlohmann::json::parse(payload);
    std::lock_guard guard(m_mutex);
    if (event == "lumo://term-data") {
      auto bytes = base::base64_decode(value["data"].get<std::string>());
      m_output[value["id"].get<std::string>()] += bytes.value_or("<bad base64>");
      ++m_data_events[value["id"].get<std::string>()];
      return;
    }
    m_events.push_back(std::string(event) + " " + value.dump());
  }
  // The events other than "lumo://term-data", each as "<event> <payload>".
  std::vector<std::string> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  std::string output(const std::string& id) const {
    std::lock_guard guard(m_mutex);
    auto it = m_output.find(id);
    return it == m_output.end() ? std::string() : it->second;
  }
  // How many "lumo://term-data" events the terminal's output came in.
  std::size_t data_events(const std::string& id) const {
    std::lock_guard guard(m_mutex);
    auto it = m_data_events.find(id);
    return it == m_data_events.end() ? 0 : it->second;
  }
  bool output_has(const std::string& id, std::string_view text) const {
    return output(id).find(text) != std::string::npos;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::map<std::string, std::string> m_output;
  std::map<std::string, std::size_t> m_data_events;
};

}  // namespace lumo::testing
