#include "platform/ChildSearchPath.h"

#include "base/Text.h"
#include "platform/AgentPrograms.h"
#include "platform/GitDiscovery.h"
#include "platform/ProgramContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace lumo::platform {

namespace {

char separator_of(const ProgramContext& context) {
  return context.style() == PathStyle::Windows ? ';' : ':';
}

std::size_t count_entries(std::string_view value, char separator) {
  return static_cast<std::size_t>(std::count(value.begin(), value.end(), separator)) + 1;
}

std::size_t count_non_empty(std::string_view value, char separator) {
  std::size_t count = 0;
  while (true) {
    std::size_t at = value.find(separator);
    if (!base::trim(value.substr(0, at)).empty()) ++count;
    if (at == std::string_view::npos) return count;
    value.remove_prefix(at + 1);
  }
}

// A duration the way the start-up line shows it: "12.5ms", "340µs", "1.2s".
std::string format_duration(std::chrono::nanoseconds elapsed) {
  std::int64_t ns = std::max<std::int64_t>(elapsed.count(), 0);
  struct Unit {
    std::int64_t size;
    const char* name;
  };
  for (Unit unit : {Unit{1'000'000'000, "s"}, Unit{1'000'000, "ms"}, Unit{1'000, "µs"}}) {
    if (ns < unit.size) continue;
    std::string fraction = fmt::format("{:0{}}", ns % unit.size,
                                       unit.size == 1'000'000'000 ? 9
                                       : unit.size == 1'000'000   ? 6
                                                                  : 3);
    while (!fraction.empty() && fraction.back() == '0')
      fraction.pop_back();
    return fmt::format("{}{}{}{}", ns / unit.size, fraction.empty() ? "" : ".", fraction, unit.name);
  }
  return fmt::format("{}ns", ns);
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

ChildSearchPath& ChildSearchPath::process() {
  static ChildSearchPath* instance = [] {
    const char* inherited = std::getenv("PATH");
    return new ChildSearchPath(inherited ? inherited : "");
  }();
  return *instance;
}

std::string ChildSearchPath::current() const {
  std::lock_guard guard(m_mutex);
  return m_value;
}

void ChildSearchPath::set(std::string value) {
  std::lock_guard guard(m_mutex);
  m_value = std::move(value);
}

std::optional<std::string> git_exe_dir(const ProgramContext& context) {
  auto git = find_git_exe(context);
  if (!git || !git->has_parent_path()) return std::nullopt;
  return base::path_text(git->parent_path());
}

std::string path_join_unique(const std::vector<std::string>& parts, char separator) {
  std::vector<std::string> taken;
  for (const std::string& part : parts) {
    std::string_view rest = part;
    while (true) {
      std::size_t at = rest.find(separator);
      std::string entry(base::trim(rest.substr(0, at)));
      if (!entry.empty() && std::find(taken.begin(), taken.end(), entry) == taken.end())
        taken.push_back(entry);
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
  }
  std::string joined;
  for (const std::string& entry : taken) {
    if (!joined.empty()) joined.push_back(separator);
    joined += entry;
  }
  return joined;
}

void setup_child_path(ChildSearchPath& path, const ProgramContext& context, base::Clock& clock,
                      base::Logger& log) {
  base::MonoTime start = clock.mono_now();
  char separator = separator_of(context);
  std::string current = path.current();
  if (!base::is_valid_utf8(current)) current.clear();
  std::string registry = context.login.registry_path_var().value_or("");
  std::vector<std::string> known;
  for (const std::string& folder : tool_bin_dirs(context))
    if (is_folder(folder)) known.push_back(folder);
  if (auto git = git_exe_dir(context)) known.push_back(*git);
  std::string known_joined;
  for (const std::string& folder : known) {
    if (!known_joined.empty()) known_joined.push_back(separator);
    known_joined += folder;
  }
  // Which program a name runs is the user's to say, by the order of their own search path. On
  // Windows that is the Path a new process gets now, which the inherited one may predate; here it
  // is the PATH Lumo inherited from the user's session, ahead of the login files' (which a shell's
  // own set-up, nvm's for one, never reaches). The known folders are only fallbacks: git's is
  // "/usr/bin" here, which in front would pick the system's node and npx over the user's.
  std::string merged = context.style() == PathStyle::Windows
                           ? path_join_unique({registry, known_joined, current}, separator)
                           : path_join_unique({current, registry, known_joined}, separator);
  log.line(fmt::format("[lumo] PATH: login shell {} folders, app {}, known {} → {} ({})",
                       registry.empty() ? 0 : count_non_empty(registry, separator),
                       count_entries(current, separator), known.size(), count_entries(merged, separator),
                       format_duration(clock.mono_now() - start)));
  path.set(std::move(merged));
}

bool refresh_child_path(ChildSearchPath& path, const ProgramContext& context, base::Logger& log) {
  char separator = separator_of(context);
  std::string current = path.current();
  std::string registry = context.login.registry_path_var().value_or("");
  std::string git = git_exe_dir(context).value_or("");
  std::string merged = path_join_unique({current, registry, git}, separator);
  if (merged == current) return false;
  std::size_t before = count_non_empty(current, separator);
  std::size_t after = count_entries(merged, separator);
  log.line(fmt::format("[lumo] PATH: {} folders added from the login environment",
                       after > before ? after - before : 0));
  path.set(std::move(merged));
  return true;
}

}  // namespace lumo::platform
