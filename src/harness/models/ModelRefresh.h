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

struct ModelRefreshServices {
  ModelCatalogs& catalogs;
  const AccountLookup& accounts;
  store::EventSink& events;
  base::Clock& clock;
  base::Logger& log;
  // Why the agent's models can't be listed under the account now (to install, sign in, fix a
  // setting); none when nothing stands in the way. From the agent status cache.
  std::function<std::optional<std::string>(records::HarnessId, std::string_view account)> models_unavailable_hint =
      [](records::HarnessId, std::string_view) { return std::nullopt; };
  // Whether the cached status shows the agent installed; none when it has no entry.
  std::function<std::optional<bool>(records::HarnessId)> cached_installed = [](records::HarnessId) {
    return std::nullopt;
  };
  // The readable reason in a build's error text.
  std::function<std::string(std::string_view)> readable_error = [](std::string_view text) {
    return std::string(text);
  };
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
