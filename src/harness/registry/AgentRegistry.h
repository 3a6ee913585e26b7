// The agent registry as the application holds it: detection, the Antigravity release lookup, the
// status cache and the sign-in baseline, made together over the neighbours they ask (accounts,
// background updates, model refreshes, analytics, the windows' events).
#pragma once

#include "harness/registry/SigninBaseline.h"
#include "harness/registry/AgentDetection.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/registry/AntigravityAdapter.h"
#include "base/Thread.h"
#include "platform/QuitJobs.h"

#include <memory>
#include <mutex>
#include <thread>

namespace lumo::harness {

class AgentRegistry {
 public:
  struct Services {
    const platform::ProgramLookups& context;
    const AccountLookup& accounts;
    AgentUpdateCheck& updates;
    ModelRefresher& models;
    platform::Analytics& analytics;
    store::EventSink& events;
    Download download;                    // empty: the registry copy is never refreshed
    std::string adapter_origin = std::string(kAdapterDownloadOrigin);  // where Antigravity's archives lie
    NpmGlobalInstall npm_global_install;  // empty: no npm install lines
    SigninDetail signin_detail;           // the sign-in baseline's summary (agent_signin_detail)
    base::Clock& clock;
    base::Logger& log;
  };
  explicit AgentRegistry(Services services);
  ~AgentRegistry();

  AgentDetector& detector() { return *m_detector; }
  AgentStatusCache& cache() { return *m_cache; }
  SigninBaseline& baseline() { return *m_baseline; }
  AdapterReleases& releases() { return *m_releases; }

  // Takes the sign-in baseline on a thread of its own (once; later calls do nothing).
  void start_signin_baseline();

 private:
  // Each warm-up on a thread of its own, ended as the registry goes.
  class ThreadWarmUp final : public AdapterWarmUp {
   public:
    explicit ThreadWarmUp(AgentRegistry& registry) : m_registry(registry) {}
    void start_warm_up(const std::filesystem::path& npx, std::vector<std::string> packages) override;

   private:
    AgentRegistry& m_registry;
  };

  Services m_services;
  // The adapters' warm-ups: their runs, ended as the registry goes, and their threads.
  platform::QuitJobs m_warm_up_runs{m_services.clock};
  base::WorkerThreads m_warm_up_threads;
  ThreadWarmUp m_warm_up{*this};
  std::unique_ptr<AdapterReleases> m_releases;
  std::unique_ptr<AgentDetector> m_detector;
  std::unique_ptr<AgentStatusCache> m_cache;
  std::unique_ptr<SigninBaseline> m_baseline;
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
  bool m_baseline_started = false;
};

}  // namespace lumo::harness
