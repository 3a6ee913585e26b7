// What the protocol driver's tests share: the fake agent of tests/fakes/acp-agent run with a
// scenario, the events and analytics a turn records, and the services handed to the driver.
#pragma once

#include "Eventually.h"
#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "harness/acp/AcpTurn.h"
#include "platform/Analytics.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::harness::acp::testing {

using Json = nlohmann::ordered_json;

// The node program on the search path.
std::filesystem::path node_program();
std::filesystem::path fake_agent_script();

// The driver's errors and stalls, and the failure codes it notes for a chat, in order.
class RecordingAcpAnalytics final : public platform::Analytics {
 public:
  void track_error(std::string_view area, std::string_view code, bool, const Json&) override {
    add(std::string(area) + "/" + std::string(code));
  }
  void track_stall(std::string_view area, std::string_view what, std::uint64_t waited, const Json&) override {
    add("stall " + std::string(area) + "/" + std::string(what) + " " + std::to_string(waited));
  }
  void note_chat_error(std::string_view chat, std::string_view code) {
    add("chat " + std::string(chat) + " " + std::string(code));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }

 private:
  void add(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

class EventLog {
 public:
  AcpActivityFn sink() {
    return [this](const records::AcpEvent& event) {
      std::lock_guard lock(m_mutex);
      m_events.push_back(event);
    };
  }
  std::vector<records::AcpEvent> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // The events as their JSON kinds, in order.
  std::vector<std::string> kinds() const;
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& event : events())
      if (auto* item = std::get_if<T>(&event)) out.push_back(*item);
    return out;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<records::AcpEvent> m_events;
};

// Polls a real condition (processes take real time).
using lumo::testing::eventually;

// The services of one test, with the steering functions the turn stores by chat.
struct TestServices final : AcpRunningTurns {
  explicit TestServices(base::Clock& clock = base::Clock::system());
  void set_control(std::string_view chat, platform::SteerFn steer) override;
  void note_chat_error(std::string_view chat, std::string_view code) override;
  base::Clock& clock;
  lumo::testing::CaptureLogger log;
  RecordingAcpAnalytics analytics;
  OnceRegister once;
  std::mutex control_mutex;
  std::map<std::string, platform::SteerFn> controls;
  std::vector<std::string> control_changes;  // "set <chat>" / "clear <chat>"
  PlainProgramStart programs;
  OpencodeFirstStarts first_starts{clock};
  AcpServices services;
  platform::SteerFn control(const std::string& chat);
};

// One turn against the fake agent running `scenario`; the agent logs what it receives.
struct FakeAgent {
  lumo::testing::TempDir dir;
  std::filesystem::path work = dir / "work";
  FakeAgent();
  AcpCommand command(const Json& scenario) const;
  std::vector<Json> received() const;
  std::vector<Json> received(std::string_view method) const;
  // How often the agent of an "exit_at_start" scenario was started.
  std::size_t starts() const;
};

}  // namespace lumo::harness::acp::testing
