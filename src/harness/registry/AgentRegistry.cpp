/*
 * Builds the registry's parts, runs their background work and winds it down in order. Each part is
 * made from earlier ones: the releases feed the detector, the detector the status cache, and the
 * cache the sign-in baseline. The baseline and the warm-ups run on threads that use the registry
 * itself, so the destructor waits for them before any member goes.
 */
#include "harness/registry/AgentRegistry.h"

#include "base/Thread.h"

namespace lumo::harness {

void AgentRegistry::ThreadWarmUp::start_warm_up(const std::filesystem::path& npx, std::vector<std::string> packages) {
  // Nobody waits for the warm-up: it only fills npm's cache, and may take minutes. The registry's
  // end ends its runs and waits for the thread. A warm-up that can't start is logged; the first
  // turn fetches the adapter itself.
  AgentRegistry& registry = m_registry;
  // The thread owns its copies of the path and the packages, since the caller's may be gone when
  // it runs. The registry is held by reference, which holds good because the destructor joins
  // these threads.
  registry.m_warm_up_threads.start(
      "lumo-adapter-warm-up",
      [&registry, npx, packages = std::move(packages)] {
        warm_up_adapters(registry.m_services.context.program_context(), npx, packages,
                         registry.m_warm_up_runs);
      },
      registry.m_services.log);
}

AgentRegistry::AgentRegistry(Services services) : m_services(std::move(services)) {
  platform::ProgramContext now = m_services.context.program_context();
  // Must come before the detector, which dereferences it. The home folder is the one read at
  // construction.
  m_releases = std::make_unique<AdapterReleases>(now.home, m_services.download, m_services.clock, m_services.log,
                                                 AdapterPlatform::native(), m_services.adapter_origin);
  m_detector = std::make_unique<AgentDetector>(AgentDetector::Services{
      .context = m_services.context,
      .accounts = m_services.accounts,
      .releases = *m_releases,
      .npm_global_install = m_services.npm_global_install,
      .warm_up = m_warm_up});
  m_cache = std::make_unique<AgentStatusCache>(AgentStatusCache::Services{
      *m_detector, m_services.accounts, m_services.updates, m_services.models, m_services.analytics,
      m_services.events, m_services.clock, m_services.log});
  m_baseline = std::make_unique<SigninBaseline>(SigninBaseline::Services{
      *m_cache, m_services.accounts, m_services.context, m_services.signin_detail, m_services.log});
}

AgentRegistry::~AgentRegistry() {
  std::vector<std::thread> threads;
  {
    // Taking the threads out under the lock lets the joins below run without holding it.
    std::lock_guard guard(m_mutex);
    threads.swap(m_threads);
  }
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
  // The runs are ended before their threads are joined; otherwise the join could last as long as a
  // download.
  m_warm_up_runs.end_all();
  m_warm_up_threads.join_all();
  m_releases->join();
}

void AgentRegistry::start_signin_baseline() {
  std::lock_guard guard(m_mutex);
  // The check, the flag and the new thread share one lock, so two callers at once start a single
  // thread. The flag is never reset.
  if (m_baseline_started) return;
  m_baseline_started = true;
  m_threads.push_back(base::spawn_named("lumo-signin-baseline", [this] { m_baseline->record_signin_baseline(); },
                                        m_services.log));
}

}  // namespace lumo::harness
