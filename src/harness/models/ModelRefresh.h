// The background refresh of one agent account's model catalogue after the agent was installed or
// updated or its sign-in changed: at most one thread per agent and account, one more pass when
// asked again meanwhile, and "lumo://models" before and after each pass.
#pragma once

#include "base/Forward.h"
#include "records/HarnessId.h"
#include "store/EventSink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::harness {

class AccountLookup;
class ModelCatalogs;

// A duration as "2.5s", "350ms", "12µs" or "800ns": the largest unit it reaches, with the
// fraction it has.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// What the agents' cached statuses tell a refresh.
class ModelRefreshStatus {
 public:
  virtual ~ModelRefreshStatus() = default;
  // Why the agent's models can't be listed under the account now (to install, sign in, fix a
  // setting); none when nothing stands in the way.
  virtual std::optional<std::string> models_unavailable_hint(records::HarnessId agent,
                                                             std::string_view account) const = 0;
  // Whether the cached status shows the agent installed; none when it has no entry.
  virtual std::optional<bool> cached_installed(records::HarnessId agent) const = 0;
  // The readable reason in a build's error text.
  virtual std::string readable_error(std::string_view text) const = 0;
};

// Knows no status: nothing stands in the way, no agent is known installed, and a build's error
// reads as it is.
class NoModelRefreshStatus final : public ModelRefreshStatus {
 public:
  std::optional<std::string> models_unavailable_hint(records::HarnessId, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<bool> cached_installed(records::HarnessId) const override { return std::nullopt; }
  std::string readable_error(std::string_view text) const override { return std::string(text); }
};

// One for every refresh made without the agents' statuses.
const ModelRefreshStatus& no_model_refresh_status();

struct ModelRefreshServices {
  ModelCatalogs& catalogs;
  const AccountLookup& accounts;
  store::EventSink& events;
  base::Clock& clock;
  base::Logger& log;
  // From the agent status cache; must outlive the refreshes.
  std::reference_wrapper<const ModelRefreshStatus> status = no_model_refresh_status();
};

// The table of refreshes under way; the app owns one, and joins its threads when it goes.
class ModelRefreshes {
 public:
  explicit ModelRefreshes(ModelRefreshServices services) : m_services(std::move(services)) {}
  ~ModelRefreshes();

  // Starts the refresh thread for the agent and account, or, when one runs, has it pass once more.
  void refresh_models_in_background(records::HarnessId agent, std::string account);
  // Waits until no refresh runs, on the injected clock; false when `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  using Key = std::pair<records::HarnessId, std::string>;
  void model_refresh_thread(records::HarnessId agent, const std::string& account);
  void one_pass(records::HarnessId agent, const std::string& account);

  ModelRefreshServices m_services;
  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::map<Key, bool> m_model_refreshes;  // the rerun flag of each refresh under way
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> m_threads;
};

}  // namespace lumo::harness
