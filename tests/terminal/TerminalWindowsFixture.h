// One user's Lumo with its terminal windows, for the windows' tests.
#pragma once

#include "../harness/StatusCacheTestSupport.h"
#include "CaptureLogger.h"
#include "TempDir.h"
#include "platform/ChildSearchPath.h"
#include "platform/DataFolder.h"
#include "platform/GitDiscovery.h"
#include "platform/GitStatus.h"
#include "platform/ProgramContext.h"
#include "terminal/GitSetupStatus.h"
#include "terminal/TerminalWindows.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::terminal::windows_test {

namespace fs = std::filesystem;
using lumo::testing::TempDir;

// Uses lstat, so a symlink reports its own mode and not its target's. The mask keeps the
// permission bits with setuid, setgid and sticky, and drops the file type. A path that can't be
// read gives 0, which fails a comparison with 0700 or 0600.
inline std::uint32_t window_file_mode(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// One user's Lumo with its terminal windows: a data folder in a temp home, agents that are all
// installed, the windows' events recorded, and the terminal program `terminal`.
class WindowsFixture {
 public:
  // Members are built in the order they are declared, not in the order of this list. The git
  // status and the agent statuses take references to members declared before them, so moving a
  // declaration can hand out a reference to something not built yet.
  WindowsFixture(base::Clock& clock, std::string terminal, std::string display = {},
                 std::optional<std::reference_wrapper<WindowStarters>> starters = std::nullopt)
      : m_clock(clock),
        m_data(m_home.path(), clock, m_log),
        m_locator(m_data, platform::PathStyle::Posix, clock, m_log),
        m_git_status(m_locator, clock, m_log,
                     {.probe = m_git_probe,
                      .search_path = &m_search_path,
                      .context = &m_lookups}),
        m_statuses({m_probes, m_accounts, m_updates, m_models, m_analytics, sink, clock, m_log}),
        m_env({{"HOME", m_home.path().string()},
               {"SHELL", "/bin/sh"},
               {"TERMINAL", std::move(terminal)},
               {"LUMO_PORT", "4100"},
               {"LUMO_SECRET_TOKEN", "s3cret"}}) {
    // An empty display leaves DISPLAY unset instead of setting it to an empty string.
    if (!display.empty()) m_env["DISPLAY"] = display;
    FollowUpServices services{sink, m_statuses, m_git_status, m_search_path, m_lookups, clock, log};
    if (starters)
      windows.emplace(services, m_data, starters->get());
    else
      windows.emplace(services, m_data);
  }

  // Built anew from the current fields at each call, so a test can change `rules`, `m_env`,
  // `m_search_path` or `home_folder` after construction and the next lookup sees it.
  platform::ProgramContext context() {
    return platform::ProgramContext{rules,
                                    platform::EnvVars::of(m_env),
                                    m_search_path.current(),
                                    home_folder ? *home_folder : m_home.path(),
                                    platform::LoginEnvironment("/nonexistent/environment", {}, m_clock),
                                    nullptr,
                                    &m_clock,
                                    &m_log};
  }
  fs::path folders() const { return m_home / ".lumo" / "term" / "windows"; }
  // A windows folder that doesn't exist gives an empty list, not an exception, because it is
  // opened with an error code. An empty result therefore means either that no window has made a
  // folder yet or that the folders are gone again.
  std::vector<fs::path> marker_folders() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders(), ec))
      found.push_back(entry.path());
    return found;
  }
  // Holds the sink's mutex while it copies, and returns the payloads as JSON text in the order
  // they were recorded.
  std::vector<std::string> events_named(std::string_view name) {
    std::lock_guard guard(sink.mutex);
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : sink.events)
      if (event == name) payloads.push_back(payload.dump());
    return payloads;
  }

  // Declared first, so the temp home is removed last, after the members that work inside it.
  TempDir m_home;
  base::Clock& m_clock;
  lumo::testing::CaptureLogger m_log;  // the lookups'
  lumo::testing::CaptureLogger log;    // the windows'
  platform::DataFolder m_data;
  platform::ChildSearchPath m_search_path{"/usr/bin:/bin"};
  platform::GitLocator m_locator;
  // The status of the git found on the lookups' path.
  struct GitProbe final : platform::GitSetupProbe {
    // Refers back to the fixture, as Lookups does, so the fixture has to stay at the address where
    // it was built. During construction only the reference is stored; a lookup made that early
    // would read `m_env` before it exists.
    WindowsFixture& fixture;
    explicit GitProbe(WindowsFixture& f) : fixture(f) {}
    records::JsonValue setup_status() override { return git_install_status(fixture.context()); }
  } m_git_probe{*this};
  // The lookups as `context()` makes them at each call.
  struct Lookups final : platform::ProgramLookups {
    WindowsFixture& fixture;
    explicit Lookups(WindowsFixture& f) : fixture(f) {}
    platform::ProgramContext program_context() const override { return fixture.context(); }
  } m_lookups{*this};
  platform::GitStatus m_git_status;
  harness::detect_test::ScriptedProbes m_probes;
  harness::NoAccounts m_accounts;
  harness::NoAgentUpdates m_updates;
  harness::NoModelRefresh m_models;
  platform::NoAnalytics m_analytics;
  harness::detect_test::RecordingSink sink;
  harness::AgentStatusCache m_statuses;
  std::map<std::string, std::string, std::less<>> m_env;
  // The system the windows are for, and the user's home as the lookups see it.
  platform::SearchRules rules = platform::SearchRules::posix();
  // Unset means the temp home.
  std::optional<fs::path> home_folder;
  // Declared last, so the windows are destroyed first, while the sink, statuses and logs they were
  // given still exist. A test can also reset it early to end them.
  std::optional<TerminalWindows> windows;
};

}  // namespace lumo::terminal::windows_test
