/*
 * Finds the git and the bash to run by walking a fixed list of places and returning the first that
 * holds a suitable file. find_git_exe and find_git_bash both ask GitLocator for the pinned git;
 * the path helpers turn folders and environment values into candidates. A pin enters through
 * read_git_setting, which checks the saved path, size and time against the file on disk, or
 * through remember_git_exe. GitLocator then compares the file with its stamp again from time to
 * time and drops the pin when they differ. It guards the pin and the list of probed versions with
 * separate mutexes, so a slow version probe doesn't hold up a question about the pin.
 */
#include "platform/GitDiscovery.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/EnvVars.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramSearch.h"
#include "platform/detail/FileSystems.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::platform {

namespace {

// Within this time chosen_git_exe answers from memory, so a git replaced just after a look is
// noticed only at the next one.
constexpr auto kRecheckAfter = std::chrono::seconds(5);
constexpr auto kVersionProbeLimit = std::chrono::seconds(5);

std::string git_file_word(PathStyle style) {
  return style == PathStyle::Windows ? "git.exe" : "git";
}

bool is_either_separator(char c) {
  return c == '/' || c == '\\';
}

// The error_code overload doesn't throw: a folder that can't be looked at counts as no folder.
bool is_dir(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Absolute by the style's text rule, or by the running system's own (the same on Windows).
bool is_full_path(const std::filesystem::path& path, PathStyle style) {
  return path.is_absolute() || is_absolute_name(path.string(), style);
}

// Gives two folder texts one form for comparison: "C:\Windows\" becomes "c:\windows".
// git_install_root relies on the trimmed end when it tests the character after the prefix.
std::string lower_trimmed_folder(std::string_view text) {
  std::string lower = base::to_lower(text);
  while (!lower.empty() && is_either_separator(lower.back()))
    lower.pop_back();
  return lower;
}

// The usable folders of a search path value, in their order. Empty and relative entries are
// dropped, since they would depend on the current directory; an unset value gives an empty list.
std::vector<std::filesystem::path> absolute_entries(const std::optional<std::string>& value,
                                                    PathStyle style) {
  std::vector<std::filesystem::path> out;
  if (!value) return out;
  for (const std::string& entry : split_search_path(*value, style)) {
    std::filesystem::path folder(entry);
    if (!entry.empty() && is_full_path(folder, style)) out.push_back(folder);
  }
  return out;
}

std::string windows_folder_of(const EnvVars& env) {
  return env.get("SystemRoot").value_or("C:\\Windows");
}

}  // namespace

// Judges the path's text first and asks about the drive last. It doesn't look whether the file
// exists; callers do that through git_exe_stamp or is_file.
std::optional<std::string> check_git_exe_path(const std::filesystem::path& path, PathStyle style) {
  std::string p = path.string();
  // This comes before the full path test so that such a path gets its own message. Either slash
  // counts, so "\\server\share\git.exe", "//server/share/git.exe" and "\\?\C:\git.exe" are all
  // refused here.
  if (style == PathStyle::Windows && p.size() >= 2 && is_either_separator(p[0]) && is_either_separator(p[1]))
    return p + " is on a network share or a device path: choose a git.exe on one of this PC's own drives.";
  if (!is_full_path(path, style)) return p + " isn't a full path.";
  std::string name = split_program_name(p, style).second;
  // "GIT.EXE" passes under the Windows style, where case is ignored; under the Posix style only
  // exactly "git" does.
  bool named_right = style == PathStyle::Windows ? base::ascii_lower(name) == "git.exe" : name == "git";
  if (!named_right) return p + " isn't named " + git_file_word(style) + ".";
  if (detail::is_on_network_drive(path)) {
    return style == PathStyle::Windows
               ? p + " is on a network drive: choose a git.exe on one of this PC's own drives."
               : p + " is on a network drive: choose a git on one of this computer's own drives.";
  }
  return std::nullopt;
}

bool is_root_bin_dir(std::string_view folder, std::string_view root) {
  if (!folder.starts_with(root)) return false;
  // Comparing the whole remainder keeps neighbours out: with the root "C:\Git", the folder
  // "C:\GitX\bin" leaves "X\bin" and doesn't match.
  std::string_view rest = folder.substr(root.size());
  return rest == "\\bin" || rest == "\\usr\\bin";
}

std::optional<std::filesystem::path> git_install_root(const std::filesystem::path& git_exe,
                                                      std::string_view windows_folder) {
  std::filesystem::path folder = git_exe.parent_path();
  std::string name = base::ascii_lower(folder.filename().string());
  std::filesystem::path root;
  if (name == "cmd") {
    root = folder.parent_path();
  } else if (name == "bin") {
    std::filesystem::path above = folder.parent_path();
    // A "bin" directly on a drive has no folder above it that could be a root.
    if (above.empty() || above == folder) return std::nullopt;
    std::string above_name = base::ascii_lower(above.filename().string());
    if (above_name == "usr") return std::nullopt;
    static constexpr std::string_view kToolchains[] = {"ucrt64", "mingw64", "mingw32", "clang64",
                                                       "clangarm64"};
    bool toolchain =
        std::find(std::begin(kToolchains), std::end(kToolchains), above_name) != std::end(kToolchains);
    root = toolchain ? above.parent_path() : above;
  } else {
    return std::nullopt;
  }
  // Refuses a root that is the drive itself: "C:\cmd\git.exe" leads to "C:\", which has no
  // relative part.
  if (root.empty() || !root.has_relative_path() || root.parent_path() == root) return std::nullopt;
  std::string root_text = lower_trimmed_folder(root.string());
  std::string windows = lower_trimmed_folder(windows_folder);
  if (root_text == windows) return std::nullopt;
  // The separator test keeps the prefix match to whole folder names: "c:\windows\tools" is
  // refused, but "c:\windowsapps2" isn't below "c:\windows". The size test comes first so that the
  // index stays in range.
  if (root_text.size() > windows.size() && root_text.starts_with(windows) &&
      is_either_separator(root_text[windows.size()]))
    return std::nullopt;
  return root;
}

// Two of the variables may name the same folder. The duplicate stays in the list and costs only a
// second look.
std::vector<std::filesystem::path> git_for_windows_folders(const EnvVars& env) {
  std::vector<std::filesystem::path> folders;
  for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"})
    if (auto value = env.get(name)) folders.push_back(std::filesystem::path(*value) / "Git");
  if (auto local = env.get("LOCALAPPDATA"))
    folders.push_back(std::filesystem::path(*local) / "Programs" / "Git");
  std::erase_if(folders, [](const auto& f) { return !is_full_path(f, PathStyle::Windows); });
  return folders;
}

std::optional<GitBashEnv> git_bash_path_env(const EnvVars& env) {
  auto value = env.get("CLAUDE_CODE_GIT_BASH_PATH");
  if (!value || value->empty()) return std::nullopt;
  GitBashEnv out{*value, false};
  out.valid = out.path.is_absolute() && is_file(out.path);
  return out;
}

// An absent or null value leaves `present` false. From there on the result carries either a stamp
// or a warning, never both, and load_locked relies on `present` to tell "not set" from "refused".
GitSetting read_git_setting(const nlohmann::ordered_json* value, PathStyle style) {
  GitSetting setting;
  if (!value || value->is_null()) return setting;
  setting.present = true;
  const nlohmann::ordered_json& v = *value;
  // The order matters: reading a missing key of a const JSON object is undefined, so each
  // contains() must precede its lookup. A size of -1 or 10.5 fails, and so does a modified_ms
  // saved as a number, because remember_git_exe writes it as text.
  bool shaped = v.is_object() && v.contains("path") && v["path"].is_string() && v.contains("size") &&
                v["size"].is_number_integer() &&
                (v["size"].is_number_unsigned() || v["size"].get<std::int64_t>() >= 0) &&
                v.contains("modified_ms") && v["modified_ms"].is_string();
  std::optional<std::uint64_t> modified;
  if (shaped) modified = base::parse_unsigned_decimal(v["modified_ms"].get<std::string>());
  if (!modified) {
    setting.warning = "the saved setting isn't one Lumo can check (" + base::compact_json(v) + ")";
    return setting;
  }
  std::filesystem::path path = v["path"].get<std::string>();
  std::uint64_t size = v["size"].get<std::uint64_t>();
  if (auto refusal = check_git_exe_path(path, style)) {
    setting.warning = *refusal;
    return setting;
  }
  auto stamp = git_exe_stamp(path, style);
  if (!stamp) {
    setting.warning = path.string() + " isn't there any more";
    return setting;
  }
  // A different size or time means another file now stands at the path, so the user's choice no
  // longer covers it.
  if (stamp->size != size || stamp->modified_ms != *modified || stamp->path != path) {
    setting.warning = path.string() + " has changed since it was chosen (its size or time)";
    return setting;
  }
  setting.stamp = stamp;
  return setting;
}

GitLocator::GitLocator(DataFolder data, PathStyle style, base::Clock& clock, base::Logger& log)
    : m_data(std::move(data)), m_style(style), m_clock(clock), m_log(log) {}

// The caller holds m_chosen_mutex. An unreadable config or one without "git_path" leaves m_loaded
// false, so the next call reads again. A setting that is present settles the matter, even when
// refused, which also keeps its warning to one log line.
void GitLocator::load_locked() {
  if (m_loaded) return;
  auto config = m_data.read_config_strict();
  if (!config) return;
  auto it = config->find("git_path");
  GitSetting setting = read_git_setting(it == config->end() ? nullptr : &*it, m_style);
  if (!setting.present) return;
  if (setting.warning)
    m_log.line(
        fmt::format("[lumo] git: the chosen {} is ignored: {}", git_file_word(m_style), *setting.warning));
  m_loaded = true;
  m_chosen = setting.stamp;
  m_checked = setting.stamp ? std::optional(m_clock.mono_now()) : std::nullopt;
  m_warning = setting.warning;
}

std::optional<std::filesystem::path> GitLocator::chosen_git_exe() {
  std::lock_guard guard(m_chosen_mutex);
  load_locked();
  if (!m_chosen) return std::nullopt;
  base::MonoTime now = m_clock.mono_now();
  // The cast drops fractions: 4.9 s counts as 4 and answers from memory, 5.0 s looks at the file
  // again.
  if (m_checked && std::chrono::duration_cast<std::chrono::seconds>(now - *m_checked) < kRecheckAfter)
    return m_chosen->path;
  auto stamp = git_exe_stamp(m_chosen->path, m_style);
  if (stamp && *stamp == *m_chosen) {
    m_checked = now;
    return m_chosen->path;
  }
  m_warning = m_chosen->path.string() + " has " + (stamp ? "changed" : "gone") + " since it was chosen";
  m_log.line(fmt::format("[lumo] git: the chosen {} is ignored: {}", git_file_word(m_style), *m_warning));
  // m_loaded stays true, so the setting isn't read again and the warning remains until
  // remember_git_exe pins a git. Putting the old file back doesn't restore the pin during this
  // run.
  m_chosen.reset();
  m_checked.reset();
  return std::nullopt;
}

std::optional<std::string> GitLocator::chosen_git_warning() {
  std::lock_guard guard(m_chosen_mutex);
  load_locked();
  return m_warning;
}

void GitLocator::remember_git_exe(const GitExeStamp& stamp) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  // The JSON library throws when it writes out text that isn't valid UTF-8, and a path may hold
  // such bytes.
  value["path"] = base::to_valid_utf8(stamp.path.string());
  value["size"] = stamp.size;
  value["modified_ms"] = std::to_string(stamp.modified_ms);
  (void)m_data.write_config_value("git_path", value);  // a failed save still pins it for this run
  std::lock_guard guard(m_chosen_mutex);
  // Marks the state as loaded even if nothing was read before; otherwise load_locked could replace
  // this pin with what the config holds.
  m_loaded = true;
  m_chosen = stamp;
  m_checked = m_clock.mono_now();
  m_warning.reset();
}

std::optional<std::string> GitLocator::git_version(const GitExeStamp& stamp) {
  {
    std::lock_guard guard(m_versions_mutex);
    for (const Version& known : m_versions)
      if (known.stamp == stamp) return known.version;
  }
  // The probe runs without the lock; two threads may probe one file at once, and both entries
  // then say the same.
  std::optional<std::string> version;
  ProcCommand probe(stamp.path.string());
  probe.arg("--version");
  if (auto output = command_output_limited(probe, kVersionProbeLimit, m_clock);
      output && !output->timed_out && output->status.success()) {
    std::string_view first(output->out);
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    version = std::string(base::trim(first));
  }
  std::lock_guard guard(m_versions_mutex);
  // A failed or timed-out probe is kept too, as nullopt, so that file isn't run again. A replaced
  // git has another stamp and gets its own probe.
  m_versions.push_back({stamp, version});
  return version;
}

// The tests that only look at the path and its files come first, because git_version may start the
// program and wait for it. A version line must begin with "git version" and contain ".windows." in
// any case.
bool GitLocator::is_git_for_windows(const std::filesystem::path& path, std::string_view windows_folder) {
  if (check_git_exe_path(path, m_style) || !is_file(path)) return false;
  auto root = git_install_root(path, windows_folder);
  if (!root) return false;
  for (std::string_view marker : kMsysCygwinMarkers)
    if (is_file(*root / std::filesystem::path(marker))) return false;
  auto stamp = git_exe_stamp(path, m_style);
  if (!stamp) return false;
  auto version = git_version(*stamp);
  return version && version->starts_with("git version") &&
         base::to_lower(*version).find(".windows.") != std::string::npos;
}

namespace {

// `windows_sub` and `windows_name` count only under the Windows style: "C:\Git" with "cmd" gives
// "C:\Git\cmd\git.exe". Under Posix the folder is always "bin", and the file must also be
// runnable.
std::optional<std::filesystem::path> program_in_install(const std::filesystem::path& folder,
                                                        std::string_view windows_sub, std::string_view windows_name,
                                                        std::string_view name, PathStyle style) {
  if (!is_full_path(folder, style)) return std::nullopt;
  if (style == PathStyle::Windows) {
    std::filesystem::path candidate = folder / windows_sub / windows_name;
    return is_file(candidate) ? std::optional(candidate) : std::nullopt;
  }
  std::filesystem::path candidate = folder / "bin" / name;
  return is_runnable_file(candidate, style) ? std::optional(candidate) : std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> git_exe_in_install(std::filesystem::path folder, PathStyle style) {
  return program_in_install(folder, "cmd", "git.exe", "git", style);
}

std::optional<std::filesystem::path> bash_exe_in_install(std::filesystem::path folder, PathStyle style) {
  return program_in_install(folder, "bin", "bash.exe", "bash", style);
}

std::optional<std::filesystem::path> find_git_exe(const ProgramContext& context) {
  PathStyle style = context.style();
  // The pin outranks every other place. Once it is dropped, the search goes on as if none had been
  // set.
  if (context.git)
    if (auto chosen = context.git->chosen_git_exe()) return chosen;
  std::string name = git_file_word(style);
  if (auto found = find_program(name, context.search_path, context.rules)) return found;
  if (style == PathStyle::Windows) {
    for (const auto& folder : git_for_windows_folders(context.env))
      if (auto candidate = git_exe_in_install(folder, style)) return candidate;
  }
  for (const auto& entry : absolute_entries(context.login.registry_path_var(), style)) {
    std::filesystem::path candidate = entry / name;
    if (style == PathStyle::Windows ? is_file(candidate) : is_runnable_file(candidate, style))
      return candidate;
  }
  if (style == PathStyle::Windows && context.git) {
    if (auto bash = git_bash_path_env(context.env); bash && bash->valid) {
      std::filesystem::path folder = bash->path.parent_path();
      std::filesystem::path candidates[] = {folder.parent_path() / "cmd" / "git.exe",
                                            folder.parent_path().parent_path() / "cmd" / "git.exe",
                                            folder / "git.exe"};
      for (const auto& candidate : candidates) {
        if (!is_dir(candidate.parent_path())) continue;
        if (context.git->is_git_for_windows(candidate, windows_folder_of(context.env))) return candidate;
      }
    }
  }
  return std::nullopt;
}

// A valid CLAUDE_CODE_GIT_BASH_PATH wins under both styles, ahead of the pinned git; an invalid
// one is passed over without a message.
std::optional<std::filesystem::path> find_git_bash(const ProgramContext& context) {
  PathStyle style = context.style();
  if (auto bash = git_bash_path_env(context.env); bash && bash->valid) return bash->path;
  if (style == PathStyle::Posix) {
    if (auto found = find_program("bash", context.search_path, context.rules)) return found;
    for (const auto& entry : absolute_entries(context.login.registry_path_var(), style))
      if (is_runnable_file(entry / "bash", style)) return entry / "bash";
    // A git outside both (the one pinned in the settings): the bash of its install.
    if (auto git = find_git_exe(context); git && git->parent_path().filename() == "bin")
      return bash_exe_in_install(git->parent_path().parent_path(), style);
    return std::nullopt;
  }
  if (context.git) {
    if (auto chosen = context.git->chosen_git_exe()) {
      // Asks for the root rather than the parent folder, so a pinned "C:\Git\mingw64\bin\git.exe"
      // still leads to "C:\Git\bin\bash.exe". If the pin has no acceptable root or no bash, the
      // search continues below.
      if (auto root = git_install_root(*chosen, windows_folder_of(context.env))) {
        if (auto candidate = bash_exe_in_install(*root, style)) return candidate;
        if (auto candidate = *root / "usr" / "bin" / "bash.exe"; is_file(candidate)) return candidate;
      }
    }
  }
  for (const auto& folder : git_for_windows_folders(context.env))
    if (auto candidate = bash_exe_in_install(folder, style)) return candidate;
  // Takes the folder above a search path entry that holds git.exe as the install: the entry
  // "C:\Git\cmd" leads to "C:\Git\bin\bash.exe". An entry without a bash there is skipped, and
  // later ones still get their turn.
  auto beside_git =
      [&](const std::vector<std::filesystem::path>& entries) -> std::optional<std::filesystem::path> {
    for (const auto& entry : entries) {
      if (!is_file(entry / "git.exe")) continue;
      if (auto candidate = bash_exe_in_install(entry.parent_path(), style)) return candidate;
    }
    return std::nullopt;
  };
  if (auto found = beside_git(absolute_entries(context.search_path, style))) return found;
  return beside_git(absolute_entries(context.login.registry_path_var(), style));
}

}  // namespace lumo::platform
