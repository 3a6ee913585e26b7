/*
 * Rebuilds model catalogues on background threads and tells listeners about each pass by two
 * broadcasts, one before the build and one after it. A map holds one entry for each agent and
 * account being refreshed; its flag asks the running thread for another pass, so there is at most
 * one pass at a time for a pair. The mutex guards the map and the list of threads, and the
 * condition variable reports when a pair is finished. The destructor waits for the threads, which
 * use this object until they end.
 */
#include "harness/models/ModelRefresh.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/models/ModelCatalogs.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {

const ModelRefreshStatus& no_model_refresh_status() {
  // Holds nothing: shared by every refresh made without the agents' statuses.
  static const NoModelRefreshStatus none;
  return none;
}

// Picks the largest unit that fits and writes the rest as a decimal fraction without trailing
// zeros. Negative times count as 0, since the cast to unsigned would otherwise make them huge.
std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const Unit& unit : kUnits) {
    // The exception for size 1 lets a time of 0 through to the last unit, which gives "0ns".
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = std::to_string(ns / unit.size);
    if (const std::uint64_t rest = ns % unit.size; rest != 0) {
      // The padding keeps leading zeros: 1,050,000 ns is 1 ms with a rest of 50,000, padded to
      // "050000" and cut to "05", so "1.05ms" and not "1.5ms".
      std::string fraction = fmt::format("{:0{}}", rest, unit.digits);
      while (fraction.ends_with('0'))
        fraction.pop_back();
      text += "." + fraction;
    }
    return text + unit.name;
  }
  return "0ns";
}

ModelRefreshes::~ModelRefreshes() {
  std::vector<Worker> threads;
  {
    std::lock_guard lock(m_mutex);
    // The list is taken out under the lock but joined without it: a running thread needs m_mutex
    // to finish its pass, so joining while holding it would deadlock.
    threads.swap(m_threads);
  }
  for (auto& worker : threads)
    if (worker.thread.joinable()) worker.thread.join();
}

void ModelRefreshes::refresh_models_in_background(records::HarnessId agent, std::string account) {
  std::lock_guard lock(m_mutex);
  // An entry means that a thread is at work on the pair. Setting its flag asks for one more pass,
  // and any number of requests during a pass come to that single one.
  auto [entry, inserted] = m_model_refreshes.try_emplace(Key{agent, account}, false);
  if (!inserted) {
    entry->second = true;
    return;
  }
  // Threads of passes that have ended are joined here, so they don't pile up over a long run.
  std::erase_if(m_threads, [](Worker& worker) {
    // The flag is set after model_refresh_thread has returned, so this thread no longer needs
    // m_mutex and can be joined while it is held here.
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  // Shared by the thread and its Worker, so the flag stays in place when the vector moves its
  // elements.
  auto done = std::make_shared<std::atomic<bool>>(false);
  m_threads.push_back({base::spawn_named(
                           "lumo-models",
                           [this, agent, account, done] {
                             model_refresh_thread(agent, account);
                             done->store(true);
                           },
                           m_services.log),
                       done});
}

// Idle means that the map is empty; a thread may still be on its last steps. After a timeout the
// map is looked at once more, so work that ended right at the deadline still counts.
bool ModelRefreshes::wait_idle(std::chrono::milliseconds timeout) {
  const auto deadline = m_services.clock.mono_now() + timeout;
  std::unique_lock lock(m_mutex);
  while (!m_model_refreshes.empty())
    if (m_services.clock.wait_until(m_idle, lock, deadline) == std::cv_status::timeout)
      return m_model_refreshes.empty();
  return true;
}

void ModelRefreshes::model_refresh_thread(records::HarnessId agent, const std::string& account) {
  while (true) {
    one_pass(agent, account);
    // The flag is checked and the entry erased under one lock. A request therefore either sets the
    // flag in time for another pass or finds no entry and starts a new thread; none is lost in
    // between.
    std::lock_guard lock(m_mutex);
    auto entry = m_model_refreshes.find(Key{agent, account});
    if (entry != m_model_refreshes.end() && entry->second) {
      entry->second = false;
      continue;
    }
    if (entry != m_model_refreshes.end()) m_model_refreshes.erase(entry);
    m_idle.notify_all();
    return;
  }
}

void ModelRefreshes::one_pass(records::HarnessId agent, const std::string& account) {
  using Json = nlohmann::ordered_json;
  const std::string harness(records::harness_id_text(agent));
  // The old file goes first, so a pass that builds nothing or fails doesn't leave the catalogue
  // from before the sign-in change to be served.
  m_services.catalogs.forget_model_cache(agent, account);

  std::optional<std::string> error = m_services.status.get().models_unavailable_hint(agent, account);
  bool build = false;
  if (!error) {
    // An unknown install state counts as not installed. An account of kind "api" is built even
    // then, as its list comes from the provider and not from the program.
    if (m_services.status.get().cached_installed(agent).value_or(false)) {
      build = true;
    } else {
      auto found = m_services.accounts.find_account(agent, account);
      build = found && found->kind == "api";
    }
  }
  m_services.events.broadcast(
      "lumo://models",
      base::compact_json(Json{{"harness", harness}, {"account", account}, {"loading", build}, {"catalog", nullptr}}));
  const auto started = m_services.clock.mono_now();

  Json catalog = nullptr;
  std::size_t count = 0;
  if (build) {
    // The explicit optional selects the overload that returns a Result, whose error text is needed
    // below.
    auto built = m_services.catalogs.model_catalog_for(agent, std::optional<std::string_view>(account), true);
    if (built) {
      count = built->models.size();
      catalog = records::model_catalog_serialize(*built);
    } else {
      // The log keeps the error as it came, while listeners get the wording of readable_error.
      m_services.log.line(fmt::format("[lumo] models for {} ({}): {}", harness, account, built.error().message()));
      error = m_services.status.get().readable_error(built.error().message());
    }
  }
  m_services.log.line(fmt::format("[lumo] models for {} ({}) after a sign-in change: {} in {}", harness, account,
                                  count, format_elapsed(m_services.clock.mono_now() - started)));
  // Sent on every outcome, so a listener told "loading" gets an end to it. The catalogue is null
  // when nothing was built, and the error is null when there was neither a hint nor a failure.
  m_services.events.broadcast("lumo://models",
                              base::compact_json(Json{{"harness", harness},
                                                      {"account", account},
                                                      {"loading", false},
                                                      {"catalog", std::move(catalog)},
                                                      {"error", error ? Json(*error) : Json(nullptr)}}));
}

}  // namespace lumo::harness
