/*
 * Keeps one entry per chat in memory and tells the application of changes. The writers reach an
 * entry through entry(), which makes a missing one, while state(), busy() and take() only look it
 * up. Changing and announcing are separate steps: after begin, update or take the caller sends the
 * event itself, whereas set_label and fail_creation do both. m_mutex guards the entries and
 * m_app_mutex the application pointer, and neither is held while the application is called.
 */
#include "workspace/SetupTable.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/Analytics.h"
#include "workspace/detail/TextParts.h"

#include <nlohmann/json.hpp>

namespace lumo::workspace {

using nlohmann::ordered_json;

std::string_view project_script_word(ProjectScriptKind kind) {
  return kind == ProjectScriptKind::Archive ? "archive" : "setup";
}

void track_setup_done(platform::Analytics& analytics, std::string_view outcome, std::uint64_t secs) {
  analytics.track_action("workspace", "setup_done", ordered_json{{"outcome", outcome}, {"secs", secs}});
}

void track_setup_failed(platform::Analytics& analytics, const SetupFailure& failure) {
  analytics.track_shown("setup_failed", ordered_json::object());
  analytics.track_error("workspace", failure.code == -1 ? "setup_spawn_failed" : "setup_exit", false,
                        ordered_json{{"exit", failure.code}, {"where", failure.kind}});
}

void SetupTable::set_app(SetupApp& app) {
  std::lock_guard guard(m_app_mutex);
  if (!m_app) m_app = &app;
}

SetupApp* SetupTable::app() const {
  std::lock_guard guard(m_app_mutex);
  return m_app;
}

// The caller must hold m_mutex for as long as it uses the reference. A newly made entry has an
// empty state word, which busy() doesn't count as waiting.
SetupState& SetupTable::entry(std::string_view sid) {
  auto it = m_entries.find(sid);
  if (it == m_entries.end()) it = m_entries.emplace(std::string(sid), SetupState{}).first;
  return it->second;
}

void SetupTable::begin(std::string_view sid, std::optional<std::string> label) {
  std::lock_guard guard(m_mutex);
  // Assigning a whole new state also clears the output, code, seconds and `continued` of an
  // earlier set-up.
  entry(sid) = SetupState{.state = "running", .label = std::move(label)};
}

void SetupTable::set_label(std::string_view folder, std::string_view sid, std::string label) {
  {
    std::lock_guard guard(m_mutex);
    entry(sid).label = std::move(label);
  }
  emit(folder, sid, "running");
}

void SetupTable::insert(std::string_view sid, std::string_view script) {
  // For "npm ci\r\nnpm test" the line becomes "$ npm ci". Without a newline, find gives npos and
  // substr takes the whole script.
  std::string_view first = script.substr(0, script.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  append_line(sid, "$ " + std::string(base::trim(first)));
}

void SetupTable::note_copied(std::string_view sid, const std::vector<std::string>& names) {
  std::string line = "Copied from the project folder: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) line += ", ";
    line += names[i];
  }
  append_line(sid, std::move(line));
}

void SetupTable::append_line(std::string_view sid, std::string line) {
  std::lock_guard guard(m_mutex);
  std::vector<std::string>& output = entry(sid).output;
  output.push_back(std::move(line));
  // The 401st line pushes out the first, so 400 remain.
  if (output.size() > kSetupOutputLines)
    output.erase(output.begin(),
                 output.begin() + static_cast<std::ptrdiff_t>(output.size() - kSetupOutputLines));
}

void SetupTable::update(std::string_view sid, std::string_view outcome, std::uint64_t secs,
                        const std::optional<SetupFailure>& failure) {
  std::lock_guard guard(m_mutex);
  SetupState& state = entry(sid);
  state.state = std::string(outcome);
  state.secs = secs;
  state.code = failure ? std::optional<std::int32_t>(failure->code) : std::nullopt;
}

std::optional<SetupState> SetupTable::take(std::string_view sid) {
  std::lock_guard guard(m_mutex);
  auto it = m_entries.find(sid);
  if (it == m_entries.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry.
  SetupState state = std::move(it->second);
  m_entries.erase(it);
  return state;
}

void SetupTable::mark_continued(std::string_view sid) {
  std::lock_guard guard(m_mutex);
  entry(sid).continued = true;
}

SetupState SetupTable::state(std::string_view sid) const {
  std::lock_guard guard(m_mutex);
  auto it = m_entries.find(sid);
  if (it == m_entries.end()) return SetupState{.state = "none"};
  return it->second;
}

bool SetupTable::busy(std::string_view sid) const {
  std::lock_guard guard(m_mutex);
  auto it = m_entries.find(sid);
  if (it == m_entries.end()) return false;
  // A failed set-up holds the chat back until mark_continued; "ok" and an empty state word don't.
  return it->second.state == "running" || (it->second.state == "failed" && !it->second.continued);
}

// The state word is the caller's and isn't read from the table, so "none" can be sent once take
// has removed the entry.
void SetupTable::emit(std::string_view folder, std::string_view sid, std::string_view state) const {
  SetupApp* target = app();
  if (!target) return;
  ordered_json payload{{"folder", folder}, {"sid", sid}, {"state", state}};
  target->emit("lumo://setup", base::compact_json(payload));
}

void SetupTable::fail_creation(std::string_view folder, std::string_view sid, std::string_view error) {
  {
    std::lock_guard guard(m_mutex);
    SetupState& state = entry(sid);
    state.state = "failed";
    state.label = std::string(kLabelCouldntMake);
    // These views point into `error`; the assign below copies them into strings the entry owns.
    const std::vector<std::string_view> lines = base::split_lines(error);
    state.output.assign(lines.begin(), lines.end());
    state.code.reset();
  }
  m_analytics.track_error("workspace", "create_failed", false, ordered_json::object());
  emit(folder, sid, "failed");
}

}  // namespace lumo::workspace
