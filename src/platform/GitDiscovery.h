// Which git and which bash Lumo runs. The user may pin one git in the settings ("git_path");
// a pinned git that is replaced or removed is noticed, reported once and passed over. Without
// one, git is looked for on the search path and in the login environment's search path; on
// Windows also in Git for Windows' install folders, and an MSYS2 or Cygwin tree is not taken for
// Git for Windows.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

struct ProgramContext;
class EnvVars;

// What identifies one git file: its path, its size and its modification time (ms since 1970).
struct GitExeStamp {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
  bool operator==(const GitExeStamp&) const = default;
};

// Files that mark a folder as an MSYS2 or Cygwin root rather than a Git for Windows install.
inline constexpr std::string_view kMsysCygwinMarkers[] = {"usr/bin/pacman.exe", "msys2.exe",
                                                          "msys2_shell.cmd", "bin/cygwin1.dll", "Cygwin.bat"};

// Whether a git file may be chosen: nullopt when it may, else the refusal shown to the user
// (a network share or device path, not a full path, another file name, a network drive).
std::optional<std::string> check_git_exe_path(const std::filesystem::path& path, PathStyle style);
// The stamp of a git file that passes the check and is a regular file (links followed).
std::optional<GitExeStamp> git_exe_stamp(const std::filesystem::path& path, PathStyle style);
// The install root of a Windows git: the parent of its "cmd" folder, or of its "bin" folder
// (also below "mingw64" and its kin, never "usr\bin"). None for a drive root or a root in or
// below the Windows folder `windows_folder`.
std::optional<std::filesystem::path> git_install_root(const std::filesystem::path& git_exe,
                                                      std::string_view windows_folder);
// True when `folder` is `root` + "\\bin" or `root` + "\\usr\\bin", byte for byte (Git for Windows'
// folders). Both are given in the same normal form.
bool is_root_bin_dir(std::string_view folder, std::string_view root);
// Git for Windows' install folders, in the order they are tried: "Git" in each Program Files
// folder, then "<LOCALAPPDATA>\Programs\Git"; only absolute folders.
std::vector<std::filesystem::path> git_for_windows_folders(const EnvVars& env);

// The git and the bash of one install folder: Git for Windows' "<folder>\cmd\git.exe" and
// "<folder>\bin\bash.exe", elsewhere "<folder>/bin/git" and "<folder>/bin/bash" (runnable).
// Nothing unless the folder is a full path and the file exists (links followed; a folder of
// that name doesn't count).
std::optional<std::filesystem::path> git_exe_in_install(std::filesystem::path folder, PathStyle style);
std::optional<std::filesystem::path> bash_exe_in_install(std::filesystem::path folder, PathStyle style);

// The value of CLAUDE_CODE_GIT_BASH_PATH when set and not empty; `valid` when it is an absolute
// path of an existing file.
struct GitBashEnv {
  std::filesystem::path path;
  bool valid = false;
};
std::optional<GitBashEnv> git_bash_path_env(const EnvVars& env);

// How the setting "git_path" reads: no setting, a pinned stamp, or a warning why the saved
// setting is passed over.
struct GitSetting {
  bool present = false;
  std::optional<GitExeStamp> stamp;
  std::optional<std::string> warning;
};
GitSetting read_git_setting(const nlohmann::ordered_json* value, PathStyle style);

// The pinned git (its state is loaded from the settings once) and the versions of the git
// files seen. Each has its own lock; no call holds both.
class GitLocator {
 public:
  // One per program, over the user's data folder; `clock` also times the version probes, which
  // run real processes.
  GitLocator(DataFolder data, PathStyle style, base::Clock& clock, base::Logger& log);
  GitLocator(const GitLocator&) = delete;
  GitLocator& operator=(const GitLocator&) = delete;

  // The pinned git while it is still the same file; looked at again at most every 5 seconds.
  std::optional<std::filesystem::path> chosen_git_exe();
  // Why a pinned git is passed over, for the git status the windows show.
  std::optional<std::string> chosen_git_warning();
  // Pins a git: saves "git_path" (a failed save still pins it for this run).
  void remember_git_exe(const GitExeStamp& stamp);
  // The first line of "<git> --version" (5 s at most), asked once per file; nullopt when it failed.
  std::optional<std::string> git_version(const GitExeStamp& stamp);
  // Whether a git is Git for Windows: a checked file in a Windows install root without MSYS2 or
  // Cygwin markers, whose version names ".windows.".
  bool is_git_for_windows(const std::filesystem::path& path, std::string_view windows_folder);

  PathStyle style() const { return m_style; }

 private:
  void load_locked();

  DataFolder m_data;
  PathStyle m_style;
  base::Clock& m_clock;
  base::Logger& m_log;

  std::mutex m_chosen_mutex;
  bool m_loaded = false;
  std::optional<GitExeStamp> m_chosen;
  std::optional<base::MonoTime> m_checked;
  std::optional<std::string> m_warning;

  struct Version {
    GitExeStamp stamp;
    std::optional<std::string> version;
  };
  std::mutex m_versions_mutex;
  std::vector<Version> m_versions;
};

// The git Lumo runs; nothing is cached, each call looks again.
std::optional<std::filesystem::path> find_git_exe(const ProgramContext& context);
// The bash of Git Bash on Windows; elsewhere the bash on the search path, else the one beside the
// git Lumo runs.
std::optional<std::filesystem::path> find_git_bash(const ProgramContext& context);

}  // namespace lumo::platform
