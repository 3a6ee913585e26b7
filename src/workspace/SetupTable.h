// The setup table: per chat, how far the making and setting up of its workspace has come (a
// state word, the output lines the windows show, a headline, the exit code of a failed script,
// the seconds it took, whether the user went on after a failure), and the "lumo://setup" events
// that announce each change. It lives in memory only; the lasting record of a finished set-up is
// the chat transcript's "setup" entry.
//
// One lock guards the table; it is held only for a change in memory. Events, analytics and
// everything else happen after it is released.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class Analytics;
}

namespace lumo::workspace {

// The headlines the windows show above a chat's set-up output.
inline constexpr std::string_view kLabelGettingCode = "Getting the latest code…";
inline constexpr std::string_view kLabelMaking = "Making the workspace…";
inline constexpr std::string_view kLabelCouldntMake = "Couldn't make the workspace.";

// The set-up output kept per chat: the last lines.
inline constexpr std::size_t kSetupOutputLines = 400;

struct SetupState {
  std::optional<std::uint64_t> secs;  // whole seconds the last finished run took
  std::string state;                  // "", "running", "ok", "failed" (and "none" when read for no entry)
  std::vector<std::string> output;    // oldest first
  std::optional<std::string> label;
  std::optional<std::int32_t> code;  // the failed script's exit code; -1: it couldn't start or be waited for
  bool continued = false;            // the user went on after a failure

  bool operator==(const SetupState&) const = default;
};

// Which script of a set-up failed, and how.
struct SetupFailure {
  std::string kind;  // "project" or "mine"
  std::int32_t code = 0;

  bool operator==(const SetupFailure&) const = default;
};

// Which of the project's scripts is put to the user: the set-up of a new workspace, or the archive
// script run as a workspace is archived or deleted.
enum class ProjectScriptKind { Setup, Archive };

// A script that came with the project (its settings file or a script file in its ".lumo" folder),
// put to the user before it runs for the first time or changed.
struct ProjectScriptAsk {
  std::string folder;              // the project folder
  std::optional<std::string> sid;  // the chat the workspace is for, when there is one
  std::string workspace_name;
  std::string label;  // where the script comes from: ".lumo/settings.toml", ".lumo/setup.sh", ...
  std::string text;   // what runs: the command, or the script file's text
  ProjectScriptKind kind = ProjectScriptKind::Setup;
};

// "setup" or "archive", as the questions and the log name the script.
std::string_view project_script_word(ProjectScriptKind kind);

// The application's side of the set-up: where events go, what starts a chat's next step once its
// set-up is done, and the question before a project's script runs. Calls come from any thread,
// never under the table's lock; a failed delivery is the application's to ignore.
class SetupApp {
 public:
  virtual ~SetupApp() = default;
  // Sends a named event with a JSON payload to every window.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // The chat's pending first project read, else its next queued request.
  virtual void start_next_for_chat(std::string_view folder, std::string_view sid) = 0;
  // Asks the user whether the project's script (its set-up, or its archive script) may run and
  // waits for the answer, on the calling thread; true only when the user says yes (a card
  // cancelled, or no way to ask, is a no).
  virtual bool ask_to_run_project_script(const ProjectScriptAsk& ask) = 0;
  // Takes away the card of the chat's set-up that waits in ask_to_run_project_script, which then
  // answers no: the set-up was stopped (its workspace or chat ended).
  virtual void withdraw_project_script_ask(std::string_view sid) = 0;
};

// The analytics of a finished set-up: "workspace" / "setup_done" with "outcome" and "secs".
void track_setup_done(platform::Analytics& analytics, std::string_view outcome, std::uint64_t secs);
// The analytics of a failed set-up script: "shown" "setup_failed" and the error "workspace" /
// "setup_spawn_failed" (code -1) or "setup_exit", with "exit" and "where".
void track_setup_failed(platform::Analytics& analytics, const SetupFailure& failure);

class SetupTable {
 public:
  // `analytics` records the set-ups' outcomes and the failed makings of workspaces; it must outlive
  // the table.
  explicit SetupTable(platform::Analytics& analytics) : m_analytics(analytics) {}
  SetupTable(const SetupTable&) = delete;
  SetupTable& operator=(const SetupTable&) = delete;

  // Attaches the application once, at start-up; a second call leaves the first in place. Until
  // then nothing is sent, and finished set-ups start no next step. `app` must outlive the table.
  void set_app(SetupApp& app);
  SetupApp* app() const;
  platform::Analytics& analytics() const { return m_analytics; }

  // Replaces the chat's entry by a fresh one, "running", with the label.
  void begin(std::string_view sid, std::optional<std::string> label);
  // Sets the label, then sends "running".
  void set_label(std::string_view folder, std::string_view sid, std::string label);
  // Appends "$ " and the script's first line, trimmed.
  void insert(std::string_view sid, std::string_view script);
  // Appends "Copied from the project folder: " and the names joined with ", ".
  void note_copied(std::string_view sid, const std::vector<std::string>& names);
  // Appends one line, keeping the last kSetupOutputLines.
  void append_line(std::string_view sid, std::string line);
  // Sets the outcome, the seconds and the failure's code (cleared without one); output, label and
  // `continued` stay.
  void update(std::string_view sid, std::string_view outcome, std::uint64_t secs,
              const std::optional<SetupFailure>& failure);
  // Removes the chat's entry.
  std::optional<SetupState> take(std::string_view sid);
  void mark_continued(std::string_view sid);

  // A copy of the entry; "none" with nothing else for a chat without one.
  SetupState state(std::string_view sid) const;
  // Whether the chat's requests must wait: "running", or "failed" and not continued.
  bool busy(std::string_view sid) const;

  // Sends "lumo://setup" with {"folder", "sid", "state"}; nothing before the app is attached.
  void emit(std::string_view folder, std::string_view sid, std::string_view state) const;

  // Making a reserved workspace failed: the entry becomes "failed" with the label "Couldn't make
  // the workspace." and the error's lines as its output, code cleared; then the analytics error
  // "workspace" / "create_failed" and the "failed" event.
  void fail_creation(std::string_view folder, std::string_view sid, std::string_view error);

 private:
  SetupState& entry(std::string_view sid);  // under m_mutex

  platform::Analytics& m_analytics;
  mutable std::mutex m_mutex;
  std::map<std::string, SetupState, std::less<>> m_entries;
  mutable std::mutex m_app_mutex;
  SetupApp* m_app = nullptr;
};

}  // namespace lumo::workspace
