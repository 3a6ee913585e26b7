/*
 * Turns each event, while analytics are on, into a line of JSON kept in memory until a send takes
 * it. An event passes through track(), which asks the setting and the catalogue, then record(),
 * which adds the context, cuts long texts and gives an id and a time, then append_records(), which
 * queues it, drops the oldest beyond the capacity and may start a send. The helpers for errors,
 * stalls, shown things and actions only shape properties before that path. Separate mutexes guard
 * the separate groups of state; on this path only the setting's lock is held while another is
 * taken.
 */
#include "backend/AnalyticsQueue.h"

#include "backend/VoiceModes.h"
#include "backend/detail/AnalyticsCatalog.h"
#include "base/JobGate.h"
#include "base/JsonTree.h"
#include "base/PeriodicThread.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/Settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

// The longest text a record keeps at its top level, in characters.
constexpr std::size_t kMaxText = 80;

constexpr std::array<std::string_view, 7> kWindowEvents = {
    "hub_view", "ui_error", "ui_shown", "ui_action", "whatsnew_seen", "onboarding_step", "onboarding_permission",
};

// The keys add_context() writes and queued() takes out again; one added there but not here would
// show up among an event's own properties.
constexpr std::array<std::string_view, 5> kContextKeys = {"ctx_working", "ctx_projects", "ctx_days", "ctx_voice",
                                                          "ctx_vsession"};

// How long the projects' count and the install's age are kept.
constexpr std::chrono::seconds kContextAge{30};

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || base::is_ascii_digit(c); }

// 1 to 40 characters of a-z, 0-9 and the extra characters, starting with a letter.
bool is_clean_word(std::string_view text, std::string_view extra) {
  // The empty test comes first because front() of an empty view is undefined.
  if (text.empty() || text.size() > 40 || !(text.front() >= 'a' && text.front() <= 'z')) return false;
  return std::ranges::all_of(text, [&](char c) { return is_lower_or_digit(c) || extra.find(c) != std::string_view::npos; });
}

// A version-like text: at most 20 digits and dots, starting with a digit.
bool is_number_text(std::string_view text) {
  // "1.2.3" passes and so does "1..2"; "v1.2" and ".5" do not.
  if (text.empty() || text.size() > 20 || !base::is_ascii_digit(text.front())) return false;
  return std::ranges::all_of(text, [](char c) { return base::is_ascii_digit(c) || c == '.'; });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> starts) {
  return std::ranges::any_of(starts, [&](std::string_view start) { return text.starts_with(start); });
}

// `props` as an object to add to: a copy of an object, else an empty one.
Json object_or_empty(const Json& props) { return props.is_object() ? props : Json::object(); }

// Adds the entries that `record` lacks from `props`, after its own.
Json with_extra(Json record, const Json& props) {
  // The record's own keys win: an extra "code" given to track_error() can't replace the cleaned
  // one.
  if (props.is_object())
    for (const auto& [key, value] : props.items())
      if (!record.contains(key)) record[key] = value;
  return record;
}

// A record's id: a version 4 UUID, lowercase and hyphenated, from a generator of the thread's own
// seeded once from the system (an id names a record; it guards nothing).
std::string record_id() {
  thread_local std::mt19937_64 random{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  std::uint64_t high = random();
  std::uint64_t low = random();
  high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;    // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  // Filled with hyphens, so the four separators are already in place and the loop below only steps
  // over them.
  std::string id(36, '-');
  std::size_t at = 0;
  for (int i = 0; i < 32; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    const std::uint64_t word = i < 16 ? high : low;
    // Takes the digits from the top down: i = 0 shifts by 60, i = 15 by 0, and i = 16 starts again
    // at 60 in `low`.
    id[at++] = kHex[(word >> (60 - 4 * (i % 16))) & 0xf];
  }
  return id;
}

}  // namespace

std::string analytics_value(std::string_view text) {
  // A text that fails is replaced whole, not repaired: "Chat" becomes "other", not "chat".
  return is_clean_word(text, "_-") ? std::string(text) : std::string("other");
}

std::string analytics_model_label(std::optional<std::string_view> model, bool api_account) {
  const std::string_view id = model ? base::trim(*model) : std::string_view();
  // Comes before the account test, so an API-key chat without a model is empty, not "custom".
  if (id.empty()) return {};
  const bool plain = id.size() <= 48 && std::ranges::all_of(id, [](char c) {
    return is_lower_or_digit(c) || std::string_view("._:/-[]").find(c) != std::string_view::npos;
  });
  return plain && !api_account ? std::string(id) : std::string("custom");
}

std::string command_area(std::string_view command) {
  if (command.size() < 3) return "app";
  // Only the start counts: "github" falls under "git", while "print" misses "pr_" and ends as
  // "app". No start listed here begins a start of another group, so the order of the tests decides
  // nothing; a new, shorter start could change that.
  if (starts_with_any(command, {"pr_", "git", "workspace", "branch", "checkpoint", "clone", "spotlight", "setup", "run_"}))
    return "workspace";
  if (starts_with_any(command, {"lumo_", "account", "signin"})) return "account";
  if (starts_with_any(command, {"file", "export", "paste", "attach", "save"})) return "file";
  if (starts_with_any(command, {"agent", "harness", "connection"})) return "agent";
  if (command.starts_with("update")) return "update";
  if (starts_with_any(command, {"voice", "mic"})) return "voice";
  if (starts_with_any(command, {"session", "chat", "turn", "chain", "loop"})) return "chat";
  return "app";
}

Json clean_window_props(const Json& props) {
  Json clean = Json::object();
  if (!props.is_object()) return clean;
  for (const auto& [key, value] : props.items()) {
    if (!is_clean_word(key, "_")) continue;
    // An entry that fails is left out, not turned into "other": "0.46.0" and "dark-mode" stay,
    // while "Hello world", null, arrays and objects go.
    const bool kept = value.is_boolean() || value.is_number() ||
                      (value.is_string() && (is_clean_word(value.get_ref<const std::string&>(), "_-") ||
                                             is_number_text(value.get_ref<const std::string&>())));
    if (kept) clean[key] = value;
  }
  return clean;
}

bool is_window_event(std::string_view name) { return std::ranges::find(kWindowEvents, name) != kWindowEvents.end(); }

void merge_props(Json& target, const Json& source) {
  if (!target.is_object() || !source.is_object()) return;
  for (const auto& [key, value] : source.items()) target[key] = value;
}

std::optional<std::string> version_from_text(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Words end at white space, "(" and ",".
    std::size_t end = at;
    // trim_start() leaves the tail at its full length exactly when its first character is no white
    // space. The word's end and the skipping below thus share one notion of white space, and each
    // pass gets past at least one separator.
    while (end < text.size() && text[end] != '(' && text[end] != ',' && base::trim_start(text.substr(end)).size() ==
                                                                             text.size() - end)
      ++end;
    std::string_view word = text.substr(at, end - at);
    while (word.starts_with('v')) word.remove_prefix(1);
    // Two or more pieces, each of digits alone: "1.2" passes, while "7", "1." and "1.2-beta" do
    // not, and the search goes on with the next word.
    const auto pieces = base::split(word, '.');
    if (pieces.size() >= 2 && std::ranges::all_of(pieces, [](std::string_view piece) {
          return !piece.empty() && std::ranges::all_of(piece, [](char c) { return base::is_ascii_digit(c); });
        }))
      return std::string(word.substr(0, 20));
    // Past the separators.
    std::string_view rest = text.substr(end);
    while (!rest.empty()) {
      if (rest.front() == '(' || rest.front() == ',') {
        rest.remove_prefix(1);
        continue;
      }
      std::string_view trimmed = base::trim_start(rest);
      if (trimmed.size() == rest.size()) break;
      rest = trimmed;
    }
    // `rest` is still a tail of `text`, so its length gives the position.
    at = text.size() - rest.size();
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> analytics_queue_path(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return std::nullopt;
  return *root / "analytics-queue.jsonl";
}

AnalyticsQueue::AnalyticsQueue(const platform::DataFolder& data, AnalyticsSender& sender)
    : m_data(data), m_sender(sender), m_jobs(std::make_shared<base::JobGate>()) {
  // Taken before the read, so a change to the file between the two shows as a new stamp at the
  // next look.
  m_setting_stamp = settings_stamp();
  m_enabled = platform::read_settings(m_data).analytics;
}

std::optional<platform::PathStamp> AnalyticsQueue::settings_stamp() const {
  auto root = m_data.root();
  // Without a root the stamp is none each time, so follow_analytics_setting() sees no change and
  // the current choice stands.
  return root ? platform::path_stamp(*root / "config.json") : std::nullopt;
}

bool AnalyticsQueue::enabled() {
  follow_analytics_setting();
  return m_enabled.load();
}

void AnalyticsQueue::follow_analytics_setting() {
  // The stamp is taken before the read: a change made after it is seen at the next look.
  std::optional<platform::PathStamp> stamp = settings_stamp();
  // Held until the queue is emptied below, so the order is m_setting_lock, then m_lock; taking
  // them the other way round elsewhere could deadlock. A thread that arrives with an older stamp
  // only causes one more read of the file.
  std::lock_guard setting(m_setting_lock);
  if (stamp == m_setting_stamp) return;
  m_setting_stamp = stamp;
  const bool on = platform::read_settings(m_data).analytics;
  // exchange() gives the earlier choice, so the queue is emptied only on a change from on to off.
  if (!m_enabled.exchange(on) || on) return;
  // Turned off in the file: nothing more goes, what waited included.
  std::lock_guard lock(m_lock);
  m_records.clear();
}

AnalyticsQueue::~AnalyticsQueue() { stop(); }

void AnalyticsQueue::stop() {
  // Cleared before the waits below, so records made from here on count no working chats instead of
  // asking the probes. The destructor runs these steps again after an early stop(), so each must
  // bear repeating.
  m_probing = false;
  if (m_usage_thread) m_usage_thread->stop();
  // The jobs under way end in real time: a send by its own time limit, or when the HTTP client
  // closes.
  m_jobs->close();
}

void AnalyticsQueue::track_event(std::string_view name, const Json& props) { track(name, props, true); }

void AnalyticsQueue::track(std::string_view name, const Json& props, bool trigger) {
  if (!enabled()) return;
  detail::CheckedEvent checked = detail::check_event(name, props);
  // What the catalogue did not know is told once a run, before the event that showed it.
  for (const detail::CatalogMiss& miss : checked.misses) {
    {
      std::lock_guard lock(m_miss_lock);
      // emplace() looks and marks in one step, so two threads that meet the same miss tell it
      // once. The lock ends with this block, before the log and the queue are touched.
      if (!m_misses.emplace(miss.event, miss.prop, miss.value).second) continue;
    }
    m_data.log().line(fmt::format("[analytics] catalog miss: event {} prop {} value {}", miss.event, miss.prop,
                                  miss.value));
    Json miss_props = {{"event", analytics_value(miss.event)}};
    if (!miss.prop.empty()) miss_props["prop"] = miss.prop;
    if (!miss.value.empty()) miss_props["value"] = miss.value;
    // Goes straight to record(), past the catalogue, so a miss can't lead to further misses. It
    // starts no send; that is left to the event that follows.
    record("catalog_miss", std::move(miss_props), false);
  }
  record(name, std::move(checked.props), trigger);
}

void AnalyticsQueue::record(std::string_view name, Json props, bool trigger) {
  // Added before the cut below, so the context's texts are cut too, and a context key replaces a
  // property of the same name.
  add_context(props);
  // size() counts bytes, a cheap first test, since 80 bytes hold at most 80 characters. A text of
  // 50 two-byte letters (100 bytes) goes on to the cut and comes back whole.
  for (auto& [key, value] : props.items())
    if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxText)
      value = std::string(base::first_scalars(value.get_ref<const std::string&>(), kMaxText));
  Json record = {{"id", record_id()},
                 {"name", std::string(name)},
                 {"at", m_data.clock().now_unix_ms()},
                 {"props", std::move(props)}};
  std::vector<std::string> one;
  // The record is text from here on: the queue never holds JSON values, and queued() has to parse
  // it again.
  one.push_back(base::compact_json(record));
  append_records(std::move(one), trigger);
}

std::string AnalyticsQueue::voice_mode() const {
  // The mode is read afresh whenever the settings file changed since the last reading.
  std::optional<platform::PathStamp> stamp = settings_stamp();
  {
    std::lock_guard lock(m_context_lock);
    // Without a stamp a change couldn't be noticed, so the kept mode is not used and is read anew
    // each time.
    if (stamp && m_voice_stamp == stamp) return m_voice_mode;
  }
  // Read with the lock released, so a slow file doesn't hold up other recording threads. Two
  // threads may both read; the last to finish leaves its mode with the stamp it took beforehand.
  std::string mode = voice_mode_name(m_data);
  std::lock_guard lock(m_context_lock);
  m_voice_stamp = stamp;
  m_voice_mode = mode;
  return mode;
}

void AnalyticsQueue::add_context(Json& props) {
  // The probes are the application's from the start until the stop (set before `m_probing`).
  const std::size_t working = m_probing.load() ? m_probes->working_chats() : 0;
  std::size_t projects = 0;
  std::optional<std::uint64_t> days;
  {
    const auto now = m_data.clock().mono_now();
    std::unique_lock lock(m_context_lock);
    if (!m_context_at || now - *m_context_at >= kContextAge) {
      // Released for the file read, as in voice_mode(); two threads that find the figures too old
      // at once both read them, which costs only the second read.
      lock.unlock();
      const platform::Settings settings = platform::read_settings(m_data);
      const nlohmann::ordered_json& recent = settings.recent_projects.get();
      const std::size_t counted = recent.is_array() ? recent.size() : 0;
      std::optional<std::uint64_t> age;
      if (settings.install_at) {
        // Signed, so a clock set back before the install gives a negative span, counted as day 0,
        // instead of wrapping to a huge number. Whole days only: 36 hours are 129,600,000 ms,
        // which gives 1.
        const auto since = static_cast<std::int64_t>(m_data.clock().now_unix_ms()) - *settings.install_at;
        age = since > 0 ? static_cast<std::uint64_t>(since) / 86'400'000 : 0;
      }
      lock.lock();
      m_context_at = now;
      m_projects = counted;
      m_days = age;
    }
    projects = m_projects;
    days = m_days;
  }
  props["ctx_working"] = working;
  props["ctx_projects"] = projects;
  // Left out, not null, when the settings hold no install time.
  if (days) props["ctx_days"] = *days;
  // voice_mode() takes m_context_lock itself, so it must be called after the block above has let
  // go of it: the mutex is not recursive.
  props["ctx_voice"] = voice_mode();
  std::lock_guard lock(m_vsession_lock);
  if (m_vsession) props["ctx_vsession"] = *m_vsession;
}

void AnalyticsQueue::append_records(std::vector<std::string> records, bool trigger) {
  std::size_t size = 0;
  {
    std::lock_guard lock(m_lock);
    for (std::string& record : records) m_records.push_back(std::move(record));
    // Trimmed after adding, so the newest stay: with 5000 waiting, three more push out the three
    // oldest.
    trim_front_locked();
    size = m_records.size();
  }
  // Starts the send after m_lock is released. "At least" rather than "equal" means that each
  // triggering record beyond the 200th asks again, so a queue that a send left long is not
  // forgotten.
  if (trigger && size >= kSendAt) start_background_send();
}

// The caller holds m_lock.
void AnalyticsQueue::trim_front_locked() {
  while (m_records.size() > kCapacity) m_records.pop_front();
}

void AnalyticsQueue::set_voice_session_id(std::optional<std::string> id) {
  std::lock_guard lock(m_vsession_lock);
  m_vsession = std::move(id);
}

void AnalyticsQueue::track_error(std::string_view area, std::string_view code, bool fatal, const Json& props) {
  const std::string clean_area = analytics_value(area);
  const std::string clean_code = analytics_value(code);
  // The limit's key may be finer than the code that is recorded: code "failed" with "cmd"
  // "git_push" is limited as "failed/git_push", so one failing command doesn't silence another,
  // while "code" stays "failed".
  std::string limit_code = clean_code;
  if (props.is_object()) {
    auto cmd = props.find("cmd");
    if (cmd != props.end() && cmd->is_string()) limit_code += "/" + cmd->get<std::string>();
  }
  const auto now = m_data.clock().mono_now();
  std::uint64_t held = 0;
  {
    std::lock_guard lock(m_limit_lock);
    // A new key starts with this moment as its last sending and goes straight through; `added`
    // tells it from one seen before.
    auto [limit, added] = m_error_limits.try_emplace({clean_area, std::move(limit_code)}, ErrorLimit{now, 0});
    if (!added) {
      // The minute runs from the last one sent, and held ones don't extend it. Errors at 0, 20, 50
      // and 70 seconds: the first goes, two are held, and the last goes with "held" 2 and starts a
      // new minute. Held ones are reported only if the same error comes again later.
      if (now - limit->second.sent < kErrorInterval) {
        ++limit->second.held;
        return;
      }
      held = std::exchange(limit->second.held, 0);
      limit->second.sent = now;
    }
  }
  Json record = with_extra({{"area", clean_area}, {"code", clean_code}, {"fatal", fatal}}, props);
  // Set after the extras are merged, so the real count replaces an extra property named "held".
  if (held > 0) record["held"] = held;
  track_event("error", record);
}

void AnalyticsQueue::track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                                 const Json& props) {
  track_event("stall", with_extra({{"area", analytics_value(area)}, {"what", analytics_value(what)}, {"after_ms", after_ms}},
                                  props));
}

void AnalyticsQueue::track_shown(std::string_view what, const Json& props) {
  {
    std::lock_guard lock(m_shown_lock);
    // Noted under the text as given, not the cleaned value, because seconds_since_shown() looks it
    // up that way; and noted even while analytics are off, since only track_event() asks the
    // setting.
    m_shown.insert_or_assign(std::string(what), m_data.clock().mono_now());
  }
  track_event("shown", with_extra({{"what", analytics_value(what)}}, props));
}

std::optional<double> AnalyticsQueue::seconds_since_shown(std::string_view what) const {
  const auto now = m_data.clock().mono_now();
  std::lock_guard lock(m_shown_lock);
  auto shown = m_shown.find(what);
  if (shown == m_shown.end()) return std::nullopt;
  const double seconds = std::chrono::duration<double>(now - shown->second).count();
  // Rounds in tenths: 12.34 becomes 123.4, then 123, then 12.3.
  return std::round(std::max(seconds, 0.0) * 10.0) / 10.0;
}

void AnalyticsQueue::track_action(std::string_view event, std::string_view action, const Json& props) {
  Json record = object_or_empty(props);
  record["action"] = std::string(action);
  track_event(event, record);
}

void AnalyticsQueue::add_talk_seconds(double seconds) {
  std::lock_guard lock(m_usage_lock);
  // The bounds are for one call, not the sum: 400 adds 300, and a negative number adds nothing.
  m_usage.talk += std::clamp(seconds, 0.0, 300.0);
}

std::vector<AnalyticsEvent> AnalyticsQueue::queued() const {
  std::vector<AnalyticsEvent> events;
  // records() gives a copy, so the queue's lock is not held during the parsing. A text that is no
  // JSON object is passed over.
  for (const std::string& text : records()) {
    auto parsed = base::parse_json(text);
    if (!parsed || !parsed->is_object()) continue;
    AnalyticsEvent event;
    event.name = parsed->value("name", std::string());
    event.at_ms = parsed->value("at", std::uint64_t{0});
    Json props = parsed->contains("props") ? (*parsed)["props"] : Json::object();
    if (props.is_object())
      for (std::string_view key : kContextKeys) props.erase(std::string(key));
    event.props = base::compact_json(props);
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<std::string> AnalyticsQueue::records() const {
  std::lock_guard lock(m_lock);
  return {m_records.begin(), m_records.end()};
}

}  // namespace lumo::backend
