// Analytics' start and the user's choice: the install's identity in the settings, the run's id,
// the schedule of sends and daily snapshots, and the usage counters with their thread.
#include "backend/AnalyticsQueue.h"
#include "backend/VoiceModes.h"
#include "base/JobGate.h"
#include "base/JsonTree.h"
#include "base/LogFailure.h"
#include "base/PeriodicThread.h"
#include "base/Runtime.h"
#include "base/Thread.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/SystemInfo.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kDayMs = 86'400'000;
// The most one round of the usage thread counts, however long it really took.
constexpr double kMostPerRound = 30.0;

// x rounded to a tenth, halves away from zero.
double tenths(double x) { return std::round(x * 10.0) / 10.0; }

}  // namespace

Json NoAnalyticsProbes::device_props() {
  return nullptr;
}

AnalyticsProbes& no_analytics_probes() {
  // Holds nothing: shared by every queue started without probes.
  static NoAnalyticsProbes none;
  return none;
}

std::string AnalyticsQueue::get_install_id() const {
  {
    std::lock_guard lock(m_install_lock);
    if (!m_install_id.empty()) return m_install_id;
  }
  std::string found;
  if (std::optional<std::string> id = platform::read_settings(m_data).install_id) {
    found = std::move(*id);
  } else {
    found = base::new_uuid_v4();
    base::log_failure(m_data.log(), "Saving the install id", m_data.write_config_value("install_id", found));
  }
  // Kept for the run: every batch carries it.
  std::lock_guard lock(m_install_lock);
  m_install_id = found;
  return found;
}

void AnalyticsQueue::start_analytics(AnalyticsStart start) {
  bool first = false;
  std::call_once(m_start_once, [&] {
    first = true;
    m_runtime = &start.runtime;
    m_probes = &start.probes;
    m_app_version = start.app_version;
    m_run_id = base::new_uuid_v4();
    m_os = platform::system_version_label();
    m_started_at = m_data.clock().mono_now();
    m_last_usage_round = m_started_at;
  });
  if (!first) return;
  m_started = true;
  m_probing = true;
  const platform::Settings settings = platform::read_settings(m_data);
  m_enabled = settings.analytics;
  (void)get_install_id();  // read now so it is kept for the run; the batches ask for it
  if (!settings.install_at)
    base::log_failure(m_data.log(), "Saving the install time",
                      m_data.write_config_value("install_at", m_data.clock().now_unix_ms()));

  if (settings.analytics_version != m_app_version) {
    base::log_failure(m_data.log(), "Saving the analytics version",
                      m_data.write_config_value("analytics_version", m_app_version));
    if (settings.analytics_version && enabled()) {
      // Recorded as it is: the catalogue's check and the context are for events of this run.
      Json record = {{"id", base::new_uuid_v4()},
                     {"name", "update"},
                     {"at", m_data.clock().now_unix_ms()},
                     {"props", {{"state", "installed"}, {"from", *settings.analytics_version}, {"to", m_app_version}}}};
      append_records({base::compact_json(record)}, false);
    }
  }
  load_queue_file();

  // Whether the device is signed in comes from the vault, and the devices' properties from the
  // sound server: either may take its time to answer (a keyring waiting to be unlocked, a server
  // that hangs), so "app_started" is recorded once both are read, off the loop.
  m_runtime->spawn_blocking([this, jobs = m_jobs, at_login = start.at_login, onboarded = settings.onboarded] {
    jobs->run([&] {
      Json started = {{"at_login", at_login},
                      {"onboarded", onboarded},
                      {"signed_in", m_sender.signed_in()},
                      {"voice_mode", voice_mode_name(m_data)}};
      merge_props(started, m_probes->device_props());
      track_event("app_started", started);
    });
  });

  m_usage_thread = std::make_unique<base::PeriodicThread>(m_data.clock(), m_data.log());
  m_usage_thread->start("lumo-usage", kUsageRound, [this] {
    const auto now = m_data.clock().mono_now();
    const double seconds = std::chrono::duration<double>(now - m_last_usage_round).count();
    m_last_usage_round = now;
    usage_tick(std::clamp(seconds, 0.0, kMostPerRound));
  });
  schedule_round(kFirstRound);
}

void AnalyticsQueue::schedule_round(std::chrono::nanoseconds delay) {
  // The runtime outlives the queue; the queue itself is touched only inside a job.
  m_runtime->post_after(delay, [this, runtime = m_runtime, jobs = m_jobs] {
    if (jobs->is_closed()) return;
    runtime->spawn_blocking(
        [this, jobs] {
          jobs->run([this] {
            // Rounds begin five minutes apart however long a send takes; the next is asked for
            // once this one is over, so two never run at once.
            const base::MonoTime began = m_data.clock().mono_now();
            scheduler_round();
            const auto took = m_data.clock().mono_now() - began;
            schedule_round(std::max<std::chrono::nanoseconds>(kRound - took, std::chrono::nanoseconds(0)));
          });
        });
  });
}

void AnalyticsQueue::scheduler_round() {
  // The first round snapshots at once; later ones when the UTC day changed, noted whether or not
  // analytics are on, so a day missed while off waits for the next.
  const std::uint64_t day = m_data.clock().now_unix_ms() / kDayMs;
  if (m_snapshot_day == 0 || day != m_snapshot_day) {
    m_snapshot_day = day;
    start_snapshot_job();
  }
  send_analytics();
}

void AnalyticsQueue::start_snapshot_job() {
  if (!enabled() || !m_runtime) return;
  m_runtime->spawn_blocking(
      [jobs = m_jobs, probes = m_probes] { jobs->run([probes] { probes->snapshot_job(); }); });
}

Result<void> AnalyticsQueue::set_analytics_enabled(bool on) {
  follow_analytics_setting();  // an edit of the file before this choice counts first
  Result<void> saved = [&] {
    // The queue's own write is no edit of the file to follow.
    std::lock_guard setting(m_setting_lock);
    Result<void> written = m_data.write_config_value("analytics", on);
    m_setting_stamp = settings_stamp();
    return written;
  }();
  base::log_failure(m_data.log(), "Saving the analytics setting", saved);
  if (on) {
    m_enabled = true;
    track_event("analytics_on", Json{{"via", "settings"}});
    return saved;
  }
  if (!m_enabled.load()) return saved;
  // The last send below takes it: no send of its own.
  track("analytics_off", Json{{"via", "settings"}}, false);
  m_enabled = false;
  opt_out_flush();
  return saved;
}

void AnalyticsQueue::usage_tick(double seconds) {
  const bool hub_visible = m_probes->hub_visible();
  const bool hub_focused = hub_visible && m_probes->hub_focused();
  const bool voice = m_probes->voice_running();
  const bool muted = m_probes->mic_muted();
  m_probes->add_open_seconds(seconds);
  std::lock_guard lock(m_usage_lock);
  m_usage.running += seconds;
  if (hub_visible) m_usage.hub_open += seconds;
  if (hub_focused) m_usage.hub_focused += seconds;
  if (voice) {
    m_usage.voice_on += seconds;
    if (!muted) m_usage.mic_live += seconds;
  }
}

void AnalyticsQueue::flush_app_usage() {
  Usage usage;
  {
    std::lock_guard lock(m_usage_lock);
    usage = std::exchange(m_usage, Usage{});
  }
  if (usage.running < 1.0) return;
  track_event("app_usage", Json{{"running_s", tenths(usage.running)},
                                {"hub_open_s", tenths(usage.hub_open)},
                                {"hub_focused_s", tenths(usage.hub_focused)},
                                {"voice_on_s", tenths(usage.voice_on)},
                                {"mic_live_s", tenths(usage.mic_live)},
                                {"talk_s", tenths(usage.talk)}});
}

}  // namespace lumo::backend
