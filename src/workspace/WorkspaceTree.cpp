#include "workspace/WorkspaceTree.h"

#include "base/Text.h"
#include "platform/WorkspacePaths.h"
#include "records/RecordWriter.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

namespace lumo::records {
template <>
struct RecordKeys<workspace::TreeEntry> {
  static constexpr std::string_view name = "TreeEntry";
  static constexpr auto fields =
      std::make_tuple(key("name", &workspace::TreeEntry::name), key("path", &workspace::TreeEntry::path),
                      key("dir", &workspace::TreeEntry::dir), key("ignored", &workspace::TreeEntry::ignored));
};
}  // namespace lumo::records

namespace lumo::workspace {

namespace {

// Folders the tree never shows: build output, caches and installed packages.
constexpr std::array<std::string_view, 13> kHiddenFolders = {
    "target", "build",  ".next", ".svelte-kit", "__pycache__", ".venv",       "venv",
    ".turbo", ".cache", "Pods",  "DerivedData", "dist",        "node_modules"};

bool is_blank(std::string_view text) {
  return base::trim(text).empty();
}

// One kept entry: the name as the file system has it (what git is asked about) beside its text.
struct Listed {
  std::string raw_path;
  TreeEntry entry;
};

// The paths among `listed` that git ignores, asked of one "check-ignore" run through its standard
// input. NUL-separated both ways, so a name with a line break or a quote comes back as it went in.
// Nothing is ignored when git can't be started or gives no answer.
std::set<std::string> ignored_paths(const GitRunner& git, const std::filesystem::path& folder,
                                    const std::vector<Listed>& listed) {
  if (!has_git_entry(folder) && !git.run_git(folder, {"rev-parse", "--git-dir"})) return {};
  std::string input;
  for (const Listed& item : listed) {
    input += item.raw_path;
    if (item.entry.dir) input += '/';
    input += '\0';
  }
  platform::ProcCommand command = git.git_command();
  command.args({"check-ignore", "-z", "--stdin"})
      .set_cwd(folder)
      .env("GIT_OPTIONAL_LOCKS", "0")
      .set_input(input);
  auto output = git.run_command(command);
  if (!output) return {};
  std::set<std::string> ignored;
  std::string_view rest = output->out;
  while (!rest.empty()) {
    std::size_t end = std::min(rest.find('\0'), rest.size());
    std::string_view path = rest.substr(0, end);
    while (path.ends_with('/'))
      path.remove_suffix(1);
    if (!path.empty()) ignored.emplace(path);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return ignored;
}

}  // namespace

Result<std::vector<TreeEntry>> workspace_file_tree(const GitRunner& git, const records::Workspace& workspace,
                                                   std::string_view dir) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(workspace.directory, ec);
  if (ec) return Error(ec.message());
  std::filesystem::path target = folder;
  std::string prefix;
  if (!is_blank(dir)) {
    target = TRY(platform::workspace_path(folder, dir));
    prefix = std::string(dir);
    while (prefix.ends_with('/'))
      prefix.pop_back();
    prefix += '/';
  }

  std::filesystem::directory_iterator it(target, ec);
  if (ec) return Error(std::string(dir) + ": " + ec.message());
  std::vector<Listed> listed;
  for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const std::string raw_name = it->path().filename().string();
    auto type = it->symlink_status(entry_ec).type();
    if (entry_ec) continue;
    const bool is_folder = type == std::filesystem::file_type::directory;
    if (raw_name == ".git") continue;
    if (is_folder && std::ranges::find(kHiddenFolders, raw_name) != kHiddenFolders.end()) continue;
    std::string name = base::to_valid_utf8(raw_name);
    std::string path = prefix + name;
    listed.push_back({prefix + raw_name, TreeEntry{std::move(name), std::move(path), is_folder, false}});
  }
  if (listed.empty()) return std::vector<TreeEntry>{};

  const std::set<std::string> ignored = ignored_paths(git, folder, listed);
  // Sorted by (folder first, lower-cased name), each key made once.
  std::vector<std::pair<std::string, TreeEntry>> keyed;
  keyed.reserve(listed.size());
  for (Listed& item : listed) {
    bool is_ignored = ignored.contains(item.raw_path);
    if (is_ignored && item.entry.dir) continue;
    item.entry.ignored = is_ignored;
    std::string key = base::to_lower(item.entry.name);
    keyed.emplace_back(std::move(key), std::move(item.entry));
  }
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.second.dir != b.second.dir) return a.second.dir;
    return a.first < b.first;
  });
  std::vector<TreeEntry> entries;
  entries.reserve(keyed.size());
  for (auto& [key, entry] : keyed)
    entries.push_back(std::move(entry));
  return entries;
}

std::string tree_entries_json(const std::vector<TreeEntry>& entries) {
  return records::to_json_text(entries);
}

Result<void> reveal_workspace_file(const RevealItem& reveal, const records::Workspace& workspace,
                                   std::string_view path) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(workspace.directory, ec);
  if (ec) return Error("workspace folder: " + ec.message());
  std::filesystem::path target = folder;
  if (!is_blank(path)) target = TRY(platform::workspace_path(folder, path));
  if (!std::filesystem::exists(target, ec))
    return Error((is_blank(path) ? std::string("the workspace folder") : std::string(path)) +
                 " doesn't exist");
  return reveal(target);
}

}  // namespace lumo::workspace
