/*
 * Makes and checks workspace names, gathers the names already in use and builds the folders
 * worktrees lie in. Typed text goes through normalize_workspace_name; chat text is first made a
 * slug and then passes the same check. For a new workspace, the picker collects names from the
 * records, the two worktree folders and the repository's branches, then takes the first place name
 * that clashes with none of them. It takes no lock itself, so the caller holds
 * hold_new_workspace_names from before the pick until the name is in use; otherwise two picks
 * could return the same name.
 */
#include "workspace/WorkspaceNames.h"

#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/Settings.h"
#include "store/ProjectFolders.h"
#include "store/WorkspaceStore.h"
#include "workspace/BranchNames.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/detail/TextParts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace lumo::workspace {

namespace {

// Rivers, lakes, seas and mountains, 4 to 8 letters each, all distinct.
constexpr std::array<std::string_view, 92> kPlaceNames = {
    "nile",   "andes",    "caspian",  "volga",   "ural",    "adriatic", "indus",   "altai",    "aegean",
    "yamuna", "tatra",    "ionian",   "mekong",  "rila",    "tasman",   "congo",   "zagros",   "sulu",
    "danube", "kunlun",   "timor",    "rhine",   "etna",    "ligurian", "tiber",   "vesuvio",  "azov",
    "loire",  "meru",     "laptev",   "elbe",    "elgon",   "bering",   "ebro",    "kailash",  "scotia",
    "arno",   "nanda",    "sargasso", "tagus",   "makalu",  "baikal",   "douro",   "manaslu",  "ladoga",
    "parana", "sajama",   "onega",    "zambezi", "toubkal", "turkana",  "limpopo", "damavand", "huron",
    "lena",   "kazbek",   "ontario",  "amur",    "triglav", "lugano",   "neva",    "eiger",    "ohrid",
    "tigris", "prespa",   "narmada",  "sevan",   "teesta",  "toba",     "mosel",   "taupo",    "ruhr",
    "pukaki", "maas",     "rotorua",  "garonne", "vostok",  "adige",    "tonle",   "piave",    "loktak",
    "drava",  "vembanad", "prut",     "pulicat", "chenab",  "sutlej",   "beas",    "jhelum",   "periyar",
    "pamba",  "platte",
};

// The numbered forms tried once every place name is taken: "<place>-v2" to "<place>-v998".
constexpr int kFirstVariant = 2;
// Both ends count, so the 92 places give 997 × 92 = 91,724 numbered names. The longest, eight
// letters and "-v998", has 13 characters, well under kMaxWorkspaceName.
constexpr int kLastVariant = 998;

// The bytes of a non-ASCII UTF-8 character match none of these ranges, so an accented letter is
// dropped from a typed name and becomes a "-" in a work name.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::is_ascii_digit(c);
}

// The names Windows keeps for devices, which no folder may have there.
bool is_device_name(std::string_view name) {
  // Expects a lower-case name; the caller passes one that normalize_workspace_name has returned.
  if (name == "con" || name == "prn" || name == "aux" || name == "nul") return true;
  return name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt")) && name[3] >= '1' &&
         name[3] <= '9';
}

std::string_view first_non_blank_line(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = base::trim(text.substr(0, end));
    if (!line.empty()) return line;
    // The last line has no line break after it. Without this stop, npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::span<const std::string_view> place_names() {
  return kPlaceNames;
}

Result<std::string> normalize_workspace_name(std::string_view text) {
  const std::string lowered = base::to_lower(base::trim(text));
  std::string name;
  // " My_new - Chat! " gives "my-new-chat": the "-" and the space after the first space add
  // nothing, as the name already ends with "-", and "!" is dropped without a separator.
  for (char c : lowered) {
    if (is_ascii_alnum(c)) {
      name += c;
    } else if ((c == ' ' || c == '-' || c == '_') && !name.empty() && !name.ends_with('-')) {
      name += '-';
    }
  }
  while (name.ends_with('-'))
    name.pop_back();
  // Measured after the clean-up, so dropped characters don't count. A name that is too long is
  // refused here, not shortened.
  if (name.size() < 2 || name.size() > kMaxWorkspaceName)
    return Error("a workspace name needs 2–32 letters or digits");
  if (name == "root" || name == "main")
    return Error(fmt::format("\"{}\" is the root workspace's name", name));
  return name;
}

std::optional<std::string> work_name_from_text(std::string_view text) {
  const std::string line = base::to_lower(detail::trim_chars(first_non_blank_line(text), "\"'*.`"));
  std::string slug;
  // Unlike in a typed name, any other character separates words: "v1.2" becomes "v1-2" here but
  // "v12" in normalize_workspace_name.
  for (char c : line) {
    if (is_ascii_alnum(c))
      slug += c;
    else if (!slug.empty() && !slug.ends_with('-'))
      slug += '-';
  }
  slug = std::string(detail::trim_chars(slug, "-"));
  if (slug.size() > kMaxWorkspaceName) {
    // Cut at the last "-" at most 32 characters in, so a word is never cut in half.
    std::size_t cut = slug.rfind('-', kMaxWorkspaceName);
    // A "-" at index 32 still counts, as it leaves exactly 32 characters before it. One unbroken
    // word of 40 letters has no "-" to cut at and keeps its first 32 letters.
    slug.resize(cut == std::string::npos ? kMaxWorkspaceName : cut);
  }
  // The slug already has the form this call produces, so it comes back unchanged; the call is here
  // to refuse slugs that are too short and the reserved "root" and "main".
  auto name = normalize_workspace_name(slug);
  if (!name || is_device_name(*name) || *name == "new-chat") return std::nullopt;
  return std::move(*name);
}

std::optional<std::string> branch_slug_for(std::string_view text) {
  // Single spaces between the words now, so the fourth space ends the fourth word.
  const std::string words = base::collapse_white_space(text);
  std::size_t end = std::string::npos;
  // Each turn looks for the next space after the last one found. "fix the login page today" ends
  // at its fourth space, index 18, and gives "fix-the-login-page"; with four words or fewer, `end`
  // becomes npos and the whole text is used.
  for (int count = 0, at = 0; count < 4; ++count, at = static_cast<int>(end) + 1) {
    end = words.find(' ', static_cast<std::size_t>(at));
    if (end == std::string::npos) break;
  }
  return work_name_from_text(std::string_view(words).substr(0, end));
}

std::set<std::string> all_workspace_names(const platform::DataFolder& data) {
  std::set<std::string> names;
  auto root = data.root();
  if (!root) return names;
  const std::filesystem::path projects = *root / "projects";
  auto entries = platform::list_folder(projects);
  if (!entries) return names;
  for (const std::string& project : *entries) {
    const std::filesystem::path folder = projects / project / "workspaces";
    auto files = platform::list_folder(folder);
    if (!files) continue;
    for (const std::string& file : *files) {
      auto text = platform::read_file_retry(folder / file, data.clock());
      if (!text) continue;
      auto workspace = records::parse_workspace_json(*text);
      // Lower-cased because callers look up lower-case candidates with an exact match. An
      // unreadable record adds nothing, so a name missing from the set isn't proof that no record
      // has it.
      if (workspace && !workspace->implicit) names.insert(base::to_lower(workspace->name));
    }
  }
  return names;
}

std::vector<records::Workspace> workspaces_of_recent_projects(const GitRunner& git,
                                                              const platform::DataFolder& data) {
  std::vector<records::Workspace> all;
  std::set<std::string> seen;
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data))) {
    // A repeated folder is skipped before its records are loaded. Folders are compared as plain
    // text, so two spellings of one path count as two.
    if (!seen.insert(project.folder).second) continue;
    for (records::Workspace& workspace : list_workspaces(git, data, project.folder))
      all.push_back(std::move(workspace));
  }
  return all;
}

std::filesystem::path worktree_base_folder(const std::filesystem::path& home, bool second) {
  return second ? home / ".lumo" / "workspaces" : home / "Lumo" / "workspaces";
}

std::optional<std::filesystem::path> project_worktrees_folder(const std::filesystem::path& home,
                                                              const std::filesystem::path& repo_root,
                                                              bool second) {
  std::string root = repo_root.string();
  // filename() of a path ending in "/" is empty, so "/src/app/" must become "/src/app" to give
  // "app". A bare "/" is kept and is turned down below for having no name.
  while (root.size() > 1 && root.ends_with('/'))
    root.pop_back();
  const std::filesystem::path name = std::filesystem::path(root).filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Only the last part of the path is used, so two repositories both called "app" share one
  // folder. That is why the picker also looks for existing entries there.
  return worktree_base_folder(home, second) / name;
}

std::optional<std::filesystem::path> worktrees_root(const platform::DataFolder& data,
                                                    const std::filesystem::path& repo_root) {
  if (!data.home()) return std::nullopt;
  auto folder = project_worktrees_folder(*data.home(), repo_root, false);
  // This creates the folder on disk, so even asking for the path has an effect.
  if (!folder || !platform::create_dirs(*folder)) return std::nullopt;
  return folder;
}

namespace {

// pick_workspace_name with the project's own records read.
std::string pick_free_workspace_name(const GitRunner& git, const platform::DataFolder& data,
                                     const std::vector<records::Workspace>& own,
                                     const std::filesystem::path& repo_root, std::string_view branch_prefix) {
  std::set<std::string> names = all_workspace_names(data);
  // The project's own records, the root's "main" among them.
  for (const records::Workspace& workspace : own)
    names.insert(base::to_lower(workspace.name));

  std::vector<std::filesystem::path> folders;
  if (auto primary = worktrees_root(data, repo_root)) folders.push_back(*primary);
  if (data.home())
    if (auto second = project_worktrees_folder(*data.home(), repo_root, true)) folders.push_back(*second);

  const KnownBranches known = known_branch_names(git, repo_root);
  // Expects a lower-case candidate, as `names` holds only lower-case names. The branch is checked
  // with its prefix, since that is the name the new branch would get.
  auto taken = [&](const std::string& candidate) {
    if (names.contains(candidate)) return true;
    for (const auto& folder : folders)
      if (platform::path_exists(folder / candidate)) return true;
    return branch_exists(git, repo_root, known, std::string(branch_prefix) + candidate);
  };

  for (std::string_view place : kPlaceNames)
    if (std::string candidate(place); !taken(candidate)) return candidate;
  // The number is the outer loop, so every place gets "-v2" before any gets "-v3": "platte" is
  // followed by "nile-v2", then "andes-v2".
  for (int number = kFirstVariant; number <= kLastVariant; ++number)
    for (std::string_view place : kPlaceNames)
      if (std::string candidate = fmt::format("{}-v{}", place, number); !taken(candidate)) return candidate;
  // Not run through `taken`: it relies on the random digits to be unique.
  return "ws-" + base::new_uuid_v4().substr(0, 8);
}

}  // namespace

Result<platform::FileLock> hold_new_workspace_names(const platform::DataFolder& data) {
  auto config = data.config_file_path();
  if (!config) return Error("no data folder");
  // The lock lasts as long as the returned object, so the caller must keep it alive until the name
  // is taken.
  return platform::FileLock::acquire(config->parent_path() / "workspace-names", data.clock());
}

std::string pick_workspace_name(const GitRunner& git, const platform::ProjectDir& project,
                                const std::filesystem::path& repo_root, std::string_view branch_prefix) {
  return pick_free_workspace_name(git, project.data(), store::list_workspaces(project), repo_root,
                                  branch_prefix);
}

std::string pick_workspace_name(const GitRunner& git, const platform::DataFolder& data,
                                std::string_view project_folder, const std::filesystem::path& repo_root,
                                std::string_view branch_prefix) {
  return pick_free_workspace_name(git, data, store::list_workspaces(data, project_folder), repo_root,
                                  branch_prefix);
}

bool work_names_setting(const platform::DataFolder& data) {
  return platform::read_settings(data).work_names;
}

}  // namespace lumo::workspace
