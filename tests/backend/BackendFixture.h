// A backend client over the fake server for one test: a temp home with its settings file, a
// vault in memory, the runtime on a fake clock, and an application that records what it is told.
#pragma once

#include "CaptureLogger.h"
#include "FakeBackend.h"
#include "FakeClock.h"
#include "MemoryVaultStore.h"
#include "TempDir.h"
#include "backend/AccessToken.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "backend/BackendRequest.h"
#include "base/Runtime.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/Vault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::backend {

// The application and the analytics the client reports to, in one.
class RecordingApp final : public BackendApp, public platform::Analytics {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  struct Tracked {
    std::string name;  // the event's name, or the error's area and code as "area/code"
    nlohmann::ordered_json props;
    bool fatal = false;
  };

  void emit(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.push_back({std::string(event), std::move(payload)});
  }
  void track_event(std::string_view name, const nlohmann::ordered_json& props) override {
    std::lock_guard guard(m_mutex);
    m_tracked.push_back({std::string(name), props, false});
  }
  void track_error(std::string_view area, std::string_view code, bool fatal,
                   const nlohmann::ordered_json& props) override {
    std::lock_guard guard(m_mutex);
    m_tracked.push_back({std::string(area) + "/" + std::string(code), props, fatal});
  }
  void mark_update_required() override {
    std::lock_guard guard(m_mutex);
    ++m_update_required;
  }

  std::vector<Event> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  std::vector<Tracked> tracked() const {
    std::lock_guard guard(m_mutex);
    return m_tracked;
  }
  int update_required() const {
    std::lock_guard guard(m_mutex);
    return m_update_required;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  std::vector<Tracked> m_tracked;
  int m_update_required = 0;
};

inline constexpr std::string_view kStoredRefreshToken = "rt-SECRET-stored-0001";

class BackendFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    // Calls still under way must not outlive the client.
    if (backend) backend->http().close();
    runtime.shutdown();
    backend.reset();
  }

  // Starts the fake on a scenario and makes the client, signed in unless told otherwise.
  void start(const std::filesystem::path& scenario, bool signed_in = true, std::string_view host = "127.0.0.1") {
    ASSERT_TRUE(fake.start(scenario, host)) << fake.error;
    make_backend(fake.base());
    if (signed_in) {
      ASSERT_TRUE(vault.vault_set(kRefreshTokenName, kStoredRefreshToken).has_value());
    }
  }
  void start_named(std::string_view scenario, bool signed_in = true) {
    start(FakeBackend::scenario(scenario), signed_in);
  }
  // A scenario of the test's own, written to the temp home.
  void start_inline(const nlohmann::json& scenario, bool signed_in = true) {
    std::filesystem::path path = home / "scenario.json";
    lumo::testing::write_text(path, scenario.dump());
    start(path, signed_in);
  }
  void make_backend(std::string base, RecordingApp* with_app = nullptr, platform::Vault* with_vault = nullptr) {
    RecordingApp& to = with_app ? *with_app : app;
    auto made = Backend::create(to, to, runtime, clock, log, with_vault ? *with_vault : vault, data,
                                BackendOptions{.api_base = std::move(base), .app_version = "0.4.178", .platform = "linux"});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    backend = std::move(*made);
  }

  BackendOutcome request(HttpMethod method, std::string path, std::optional<nlohmann::ordered_json> body = std::nullopt,
                         std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return wait(start_request(method, std::move(path), std::move(body), timeout));
  }
  std::future<BackendOutcome> start_request(HttpMethod method, std::string path,
                                            std::optional<nlohmann::ordered_json> body = std::nullopt,
                                            std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<BackendOutcome>>();
    std::future<BackendOutcome> future = promise->get_future();
    std::optional<records::JsonValue> value;
    if (body) value = records::JsonValue(std::move(*body));
    backend_request(*backend, method, std::move(path), std::move(value), timeout,
                    [promise](BackendOutcome outcome) { promise->set_value(std::move(outcome)); });
    return future;
  }
  std::optional<records::JsonValue> call(std::string name, nlohmann::ordered_json body) {
    auto promise = std::make_shared<std::promise<std::optional<records::JsonValue>>>();
    auto future = promise->get_future();
    backend_call(*backend, std::move(name), records::JsonValue(std::move(body)),
                 [promise](std::optional<records::JsonValue> answer) { promise->set_value(std::move(answer)); });
    return wait(std::move(future));
  }
  // Waits for an outcome the code under test delivers; the limit only keeps a broken test from
  // hanging.
  template <class T>
  static T wait(std::future<T> future) {
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no outcome within a minute";
      return T{};
    }
    return future.get();
  }

  nlohmann::ordered_json config() const { return data.read_config(); }
  std::string error_log() const {
    std::filesystem::path path = home / ".lumo/recent-errors.jsonl";
    return std::filesystem::exists(path) ? lumo::testing::read_text(path) : std::string();
  }

  lumo::testing::TempDir home;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  lumo::testing::MemoryVaultStore store;
  platform::DataFolder data{home.path(), clock, log};
  std::filesystem::path data_root = *data.config_file_path();
  platform::Vault vault{store, data_root.parent_path() / "vault", clock, log};
  base::Runtime runtime{base::RuntimeOptions{}, log, clock};
  RecordingApp app;
  FakeBackend fake;
  std::unique_ptr<Backend> backend;
};

}  // namespace lumo::backend
