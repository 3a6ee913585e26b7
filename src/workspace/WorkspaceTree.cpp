#include "workspace/WorkspaceTree.h"

#include "base/Text.h"
#include "workspace/GitReaders.h"
#include "workspace/WorkspacePaths.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace lumo::workspace {

namespace {

// One kept entry: the name as the file system has it (what git is asked about) beside its text.
struct Listed {
  std::string raw_path;
  records::FolderEntry entry;
};

// The paths among `listed` that git ignores, asked of one "check-ignore" run through its standard
// input. NUL-separated both ways, so a name with a line break or a quote comes back as it went in.
// Nothing is ignored when git can't be started or gives no answer: outside a repository it fails
// before it reads anything, and writes nothing to its output.
std::set<std::string> ignored_paths(const GitRunner& runner, const std::filesystem::path& folder,
                                    const std::vector<Listed>& listed) {
  const GitRunner git = runner.read_only();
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
  for (std::string_view path : nul_fields(output->out)) {
    while (path.ends_with('/'))
      path.remove_suffix(1);
    if (!path.empty()) ignored.emplace(path);
  }
  return ignored;
}

}  // namespace

Result<std::vector<records::FolderEntry>> workspace_file_tree(const GitRunner& git,
                                                              const records::Workspace& workspace,
                                                              std::string_view dir) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(workspace.directory, ec);
  if (ec) return Error::from_error_code(ec.message(), ec);
  std::filesystem::path target = folder;
  std::string prefix;
  if (!base::is_blank(dir)) {
    target = TRY(workspace_path(folder, dir));
    prefix = std::string(dir);
    while (prefix.ends_with('/'))
      prefix.pop_back();
    prefix += '/';
  }

  std::filesystem::directory_iterator it(target, ec);
  if (ec) return Error::from_error_code(std::string(dir) + ": " + ec.message(), ec);
  std::vector<Listed> listed;
  for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const std::string raw_name = it->path().filename().string();
    auto type = it->symlink_status(entry_ec).type();
    if (entry_ec) continue;
    const bool is_folder = type == std::filesystem::file_type::directory;
    // ".git" never shows; the other excluded names only when they are real folders.
    if (raw_name == ".git") continue;
    if (is_folder && std::ranges::find(kExcludedFolderNames, raw_name) != std::end(kExcludedFolderNames))
      continue;
    std::string name = base::to_valid_utf8(raw_name);
    std::string path = prefix + name;
    listed.push_back(
        {prefix + raw_name, records::FolderEntry{std::move(name), std::move(path), is_folder, false}});
  }
  if (listed.empty()) return std::vector<records::FolderEntry>{};

  const std::set<std::string> ignored = ignored_paths(git, folder, listed);
  // Sorted by (folder first, lower-cased name), each key made once.
  std::vector<std::pair<std::string, records::FolderEntry>> keyed;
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
  std::vector<records::FolderEntry> entries;
  entries.reserve(keyed.size());
  for (auto& [key, entry] : keyed)
    entries.push_back(std::move(entry));
  return entries;
}

Result<void> reveal_workspace_file(const RevealItem& reveal, const records::Workspace& workspace,
                                   std::string_view path) {
  const std::filesystem::path folder = TRY(canonical_workspace_folder(workspace.directory));
  std::filesystem::path target = folder;
  std::error_code ec;
  if (!base::is_blank(path)) target = TRY(workspace_path(folder, path));
  if (!std::filesystem::exists(target, ec))
    return Error((base::is_blank(path) ? std::string("the workspace folder") : std::string(path)) +
                 " doesn't exist");
  return reveal(target);
}

}  // namespace lumo::workspace
