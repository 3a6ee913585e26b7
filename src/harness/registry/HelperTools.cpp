#include "harness/registry/HelperTools.h"

#include "base/Text.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

namespace lumo::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kToolsFolder = ".lumo/skill/lumo";

// "SKILL.md" -> "SKILL.lumo-tmp"; a name without an extension (".gitignore" too) gets
// ".lumo-tmp" appended.
fs::path temporary_beside(const fs::path& path) {
  fs::path temp = path;
  if (path.has_extension() && path.stem() != "")
    temp.replace_extension("lumo-tmp");
  else
    temp += ".lumo-tmp";
  return temp;
}

// One writer of a path at a time in this process: the temporary's name is fixed, so two writers
// of one file (two chats' first turns installing the project's skill) would remove or rename the
// other's half-written temporary. Entries nobody holds are pruned as the table grows.
std::shared_ptr<std::mutex> writer_of(const fs::path& path) {
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::error_code ec;
  fs::path key = fs::absolute(path, ec);
  if (ec) key = path;
  std::lock_guard guard(table_lock);
  if (table.size() > 64)
    std::erase_if(table, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto& slot = table[key.lexically_normal().string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

std::optional<fs::path> helper_tools_dir(const std::optional<fs::path>& home) {
  if (!home || home->empty()) return std::nullopt;
  return *home / kToolsFolder;
}

std::string helper_copy_name(std::string_view tool, platform::PathStyle style) {
  return style == platform::PathStyle::Windows ? fmt::format("{}.exe", tool) : std::string(tool);
}

std::optional<fs::path> permit_tool_path(const std::optional<fs::path>& home) {
  auto folder = helper_tools_dir(home);
  if (!folder) return std::nullopt;
  return *folder / helper_copy_name("lumo_permit");
}

HelperCommand helper_script_command(std::string_view path) {
  const std::size_t dot = path.find_last_of("./\\");
  const bool python = dot != std::string_view::npos && path[dot] == '.' &&
                      base::ascii_lower(path.substr(dot + 1)) == "py";
  if (python) return {"python3", {std::string(path)}};
  return {std::string(path), {}};
}

std::string helper_tool_command(std::string_view home_text, std::string_view tool, platform::PathStyle style) {
  const std::string copy = helper_copy_name(tool, style);
  if (home_text.empty()) return fmt::format("~/{}/{}", kToolsFolder, copy);
  return platform::shell_quoted_path(fmt::format("{}/{}/{}", home_text, kToolsFolder, copy));
}

std::optional<fs::path> helper_exe_path(const std::optional<fs::path>& app_program, base::Logger& log) {
  if (!app_program || app_program->empty() || !app_program->has_parent_path()) return std::nullopt;
  const fs::path beside = app_program->parent_path() / helper_copy_name("lumo-helper");
  if (auto kind = platform::entry_kind(beside); kind && *kind == platform::EntryKind::File) return beside;
  log.line(fmt::format("[lumo] no {} beside {}: the skill's scripts are copies of Lumo itself",
                       helper_copy_name("lumo-helper"), app_program->string()));
  return *app_program;
}

bool write_file_if_changed(const fs::path& path, std::string_view text, base::Clock& clock, base::Logger& log,
                           platform::WriteAccess access) {
  const std::string content = base::crlf_to_lf(text);
  const auto writer = writer_of(path);
  std::lock_guard one_at_a_time(*writer);
  if (auto current = platform::read_bytes_retry(path, clock); current && *current == content) return false;
  // A folder that can't be made fails the write that follows.
  if (path.has_parent_path()) (void)platform::create_dirs(path.parent_path());
  // The temporary is made afresh and never written through a link: a project checked out with a
  // link under that name must not turn the write into one elsewhere.
  const fs::path temp = temporary_beside(path);
  (void)platform::remove_file(temp);  // best effort: a leftover does no harm
  auto file = platform::create_exclusive(temp, access);
  if (!file || !file->write_all(content, temp.string()) || !file->close(temp.string())) {
    platform::remove_file_quietly(temp);
    return false;
  }
  return platform::rename_replace_retry(temp, path, clock, log).has_value();
}

}  // namespace lumo::harness
