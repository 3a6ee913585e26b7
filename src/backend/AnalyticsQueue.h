// The usage analytics of this machine: events and failures are checked against the events'
// catalogue, cleaned, given the context of the moment (chats working, projects, the install's age,
// the voice) and queued in memory as records {id, name, at, props}, oldest first, up to 5000. The
// queue goes to Lumo's server in batches of 500 through the sender: on a schedule, when 200
// records wait, at quit (within 2 seconds, the rest kept in "~/.lumo/analytics-queue.jsonl" for the
// next start) and when the user turns analytics off (a last send, then the rest is dropped).
//
// Recording never fails and does no file or network work beyond a look at the settings file's
// stamp. It is on while the "analytics" setting is (read at construction and by start_analytics,
// changed by set_analytics_enabled, and read again whenever the settings file changed, so that a
// hand edit of the file counts too); sending waits for start_analytics, which fixes the run's id.
#pragma once

#include "backend/AnalyticsProbes.h"
#include "platform/FileAccess.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace lumo::base {
class JobGate;
class PeriodicThread;
class Runtime;
}  // namespace lumo::base

namespace lumo::backend {

// One queued event as a test or a view reads it: its name, its own properties (a JSON object's
// compact text, without the context properties) and when it was recorded, in Unix milliseconds.
struct AnalyticsEvent {
  std::string name;
  std::string props;
  std::uint64_t at_ms = 0;

  bool operator==(const AnalyticsEvent&) const = default;
};

// How a batch's send ended: taken by the server or refused for good (the batch is dropped), or
// to be tried again (the batch goes back to the front of the queue).
enum class SendOutcome { Done, Keep };

// Where batches go: one POST of the request body (compact JSON), waited for.
class AnalyticsSender {
 public:
  virtual ~AnalyticsSender() = default;
  virtual SendOutcome send(std::string body) = 0;
  // Whether the device is signed in (a refresh token is stored), for "app_started".
  virtual bool signed_in() { return false; }
};

// Sends nothing and keeps everything queued.
class NoAnalyticsSender final : public AnalyticsSender {
 public:
  SendOutcome send(std::string) override { return SendOutcome::Keep; }
};

struct AnalyticsStart {
  base::Runtime& runtime;
  std::string app_version;
  // Started by the open-at-login entry.
  bool at_login = false;
  // Must outlive the queue's work.
  AnalyticsProbes& probes = no_analytics_probes();
};

// The value of a property as analytics keep it: 1 to 40 characters of a-z, 0-9, "_" and "-"
// starting with a letter; "other" for anything else.
std::string analytics_value(std::string_view text);

// A chat's model as analytics may carry it: empty for none or a blank one; "custom" for a chat
// on an API-key account, and for an id longer than 48 bytes or with a character outside a-z, 0-9,
// ".", "_", ":", "/", "-", "[" and "]" (a self-hosted model's name may say who runs it); else the
// trimmed id.
std::string analytics_model_label(std::optional<std::string_view> model, bool api_account);

// The error area of a front-end command's (cleaned) name, by how it starts: "workspace",
// "account", "file", "agent", "update", "voice", "chat", else (and under 3 characters) "app".
std::string command_area(std::string_view command);

// The properties a window may send: of a JSON object, the keys of 1 to 40 characters of a-z, 0-9
// and "_" starting with a letter whose value is a boolean, a number, a text of 1 to 40 characters
// of a-z, 0-9, "_" and "-" starting with a letter, or a text of at most 20 digits and dots
// starting with a digit. Anything else (and a value that is no object) gives an empty object.
nlohmann::ordered_json clean_window_props(const nlohmann::ordered_json& props);

// Whether `name` is one of the events a window may record (byte for byte).
bool is_window_event(std::string_view name);

// When both are objects, the entries of `source` go into `target` in their order (a key present
// already keeps its place and takes the new value); otherwise nothing changes.
void merge_props(nlohmann::ordered_json& target, const nlohmann::ordered_json& source);

// The first dotted version number in a program's version output ("tool 0.46.0" gives "0.46.0",
// "v1.2 (build 7)" gives "1.2"), at most 20 characters; none without one.
std::optional<std::string> version_from_text(std::string_view text);

// The queue file: "<home>/.lumo/analytics-queue.jsonl"; none without a home folder.
std::optional<std::filesystem::path> analytics_queue_path(const platform::DataFolder& data);

class AnalyticsQueue {
 public:
  static constexpr std::size_t kCapacity = 5000;
  static constexpr std::size_t kBatch = 500;
  static constexpr std::size_t kSendAt = 200;
  static constexpr std::chrono::milliseconds kErrorInterval{60'000};
  static constexpr std::chrono::seconds kFirstRound{60};
  static constexpr std::chrono::seconds kRound{300};
  static constexpr std::chrono::seconds kUsageRound{10};
  static constexpr std::chrono::seconds kQuitLimit{2};

  // Both must outlive the queue.
  AnalyticsQueue(const platform::DataFolder& data, AnalyticsSender& sender);
  AnalyticsQueue(const AnalyticsQueue&) = delete;
  AnalyticsQueue& operator=(const AnalyticsQueue&) = delete;
  // Stops the usage thread and the schedule, and waits for a send under way.
  ~AnalyticsQueue();
  // The same before the queue goes: for an application whose probes (windows, voice) and client
  // end before the recorder does. Recording goes on; nothing is sent or counted any more.
  void stop();

  // Once at set-up (later calls change nothing): fixes the run's id and start, the install's
  // id, start time and version (a new version queues an "update" record), takes in the queue file
  // of the last run (deleted unsent while analytics are off), and starts the usage thread and the
  // schedule on `start.runtime`, which must outlive the queue's work. "app_started" is recorded
  // on a blocking job of the runtime, once the sender told the sign-in and the probes the devices'
  // properties.
  void start_analytics(AnalyticsStart start);
  // The user's choice: saves "analytics"; on records "analytics_on", off records "analytics_off",
  // stops recording and sends the queue a last time in the background, then drops what is left.
  // The choice takes effect for this run either way; the answer is whether it was saved.
  Result<void> set_analytics_enabled(bool on);
  // The install's id ("install_id"), made and saved on first use.
  std::string get_install_id() const;

  // Queues the event with its properties (a JSON object; anything else counts as none) as the
  // catalogue keeps them, and the context; a first miss of the catalogue is logged and queued
  // before it as "catalog_miss". The 200th record waiting starts a send in the background.
  void track_event(std::string_view name, const nlohmann::ordered_json& props);
  // Queues an "error" event with "area", "code" (both cleaned as analytics values), "fatal" and the
  // extra properties, at most one a minute for each area and code (and the extra "cmd", when there
  // is one); the next one sent carries "held", the number skipped since.
  void track_error(std::string_view area, std::string_view code, bool fatal, const nlohmann::ordered_json& props);
  // Queues a "stall" event: "area" and "what" (cleaned), "after_ms", then the extra properties.
  void track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                   const nlohmann::ordered_json& props);
  // Queues a "shown" event with "what" and the properties, and notes when `what` was shown.
  void track_shown(std::string_view what, const nlohmann::ordered_json& props);
  // Seconds (to a tenth) since `what` was last shown; none when it never was.
  std::optional<double> seconds_since_shown(std::string_view what) const;
  // Queues `event` with the properties and "action" (replaced where it stands, else added last).
  void track_action(std::string_view event, std::string_view action, const nlohmann::ordered_json& props);

  // The id of the running voice session, carried as "ctx_vsession"; none when no voice runs.
  void set_voice_session_id(std::optional<std::string> id);
  // Seconds the user spoke, for the next "app_usage".
  void add_talk_seconds(double seconds);

  // Sends the queue in batches of 500 until it is empty or a batch is kept, one run at a time
  // (a run waits for the one under way); nothing before start_analytics. Blocking.
  void send_analytics();
  // At quit: records "app_quit", sends for at most 2 seconds and writes what is left (a batch
  // still on its way included) to the queue file, unless analytics are off.
  void track_app_quit(std::size_t agents_working);
  // One round of the usage counters: `seconds` of running, and of the hub and the voice as the
  // probes find them.
  void usage_tick(double seconds);
  // Records "app_usage" with the counters and resets them; nothing under a second of running.
  void flush_app_usage();
  // Starts the daily snapshot events on a thread of their own while analytics are on.
  void start_snapshot_job();

  // What is queued, oldest first, the context properties left out.
  std::vector<AnalyticsEvent> queued() const;
  // The queued records as they are sent (compact JSON), oldest first.
  std::vector<std::string> records() const;

  // Whether analytics record: the parts that keep figures only for analytics skip that work while
  // they are off. The setting is read again when the settings file changed since the last look:
  // turned off there (by hand), what waits is dropped unsent.
  bool enabled();
  bool started() const { return m_started.load(); }

 private:
  struct Usage {
    double running = 0, hub_open = 0, hub_focused = 0, voice_on = 0, mic_live = 0, talk = 0;
  };

  void track(std::string_view name, const nlohmann::ordered_json& props, bool trigger);
  void record(std::string_view name, nlohmann::ordered_json props, bool trigger);
  void send_locked();
  void add_context(nlohmann::ordered_json& props);
  void append_records(std::vector<std::string> records, bool trigger);
  void trim_front_locked();
  std::string request_body(const std::vector<std::string>& batch) const;
  void start_background_send();
  void load_queue_file();
  void write_queue_file(const std::vector<std::string>& records) const;
  void schedule_round(std::chrono::nanoseconds delay);
  void scheduler_round();
  void opt_out_flush();
  bool upload_analytics();
  std::string voice_mode() const;
  void follow_analytics_setting();
  std::optional<platform::PathStamp> settings_stamp() const;

  const platform::DataFolder& m_data;
  AnalyticsSender& m_sender;
  std::shared_ptr<base::JobGate> m_jobs;
  std::atomic<bool> m_enabled{false};
  // The settings file's stamp when "analytics" was last read from it or written.
  std::mutex m_setting_lock;
  std::optional<platform::PathStamp> m_setting_stamp;
  std::atomic<bool> m_started{false};
  // The probes may be asked: from the start until the stop.
  std::atomic<bool> m_probing{false};

  // Fixed by start_analytics.
  std::once_flag m_start_once;
  base::Runtime* m_runtime = nullptr;
  AnalyticsProbes* m_probes = &no_analytics_probes();
  std::string m_app_version;
  std::string m_run_id;
  std::string m_os;
  std::chrono::steady_clock::time_point m_started_at{};
  std::unique_ptr<base::PeriodicThread> m_usage_thread;
  std::chrono::steady_clock::time_point m_last_usage_round{};
  std::uint64_t m_snapshot_day = 0;

  // The queue, the batch on its way, and whether quitting took them.
  mutable std::mutex m_lock;
  std::deque<std::string> m_records;
  // Shared with the send run, which builds its body from it; quitting copies it.
  std::shared_ptr<const std::vector<std::string>> m_in_flight;
  bool m_quit_taken = false;

  // One send run at a time; a background start while one waits or runs is not made again, and
  // after a batch was kept the 200-record start waits until a batch goes through.
  std::mutex m_send_lock;
  std::atomic<bool> m_background_send{false};
  std::atomic<bool> m_send_failing{false};

  mutable std::mutex m_miss_lock;
  std::set<std::tuple<std::string, std::string, std::string>> m_misses;

  mutable std::mutex m_limit_lock;
  struct ErrorLimit {
    std::chrono::steady_clock::time_point sent{};
    std::uint64_t held = 0;
  };
  std::map<std::pair<std::string, std::string>, ErrorLimit> m_error_limits;

  mutable std::mutex m_shown_lock;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> m_shown;

  mutable std::mutex m_context_lock;
  std::optional<std::chrono::steady_clock::time_point> m_context_at;
  std::size_t m_projects = 0;
  std::optional<std::uint64_t> m_days;
  // The voice mode name, kept while the settings file keeps its stamp.
  mutable std::optional<platform::PathStamp> m_voice_stamp;
  mutable std::string m_voice_mode;

  mutable std::mutex m_install_lock;
  mutable std::string m_install_id;

  mutable std::mutex m_vsession_lock;
  std::optional<std::string> m_vsession;

  mutable std::mutex m_usage_lock;
  Usage m_usage;
};

}  // namespace lumo::backend
