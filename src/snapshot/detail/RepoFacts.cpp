#include "snapshot/detail/RepoFacts.h"

#include "base/Digest.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/Environment.h"
#include "platform/FileAccess.h"
#include "snapshot/detail/CacheFile.h"
#include "workspace/GitFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <system_error>

namespace lumo::snapshot::detail {

namespace fs = std::filesystem;

namespace {

// Variables of the process's own that move the repository, its index or its settings in ways no
// file stamp shows: with any of them set, nothing is kept.
constexpr std::string_view kMovingVariables[] = {
    "GIT_DIR",           "GIT_WORK_TREE",          "GIT_COMMON_DIR",
    "GIT_INDEX_FILE",    "GIT_OBJECT_DIRECTORY",   "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",   "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_NAMESPACE", "GIT_DEFAULT_HASH"};
// Variables that choose which settings files git reads: part of what the facts were read under.
constexpr std::string_view kChoosingVariables[] = {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL",
                                                   "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM"};
// What is kept for a folder, in "lumo-repo-facts.state" in its git folder: the facts with the
// stamps of their sources, and the files beyond the usual ones that the last reading named
// (included files, settings in an unusual place), watched from the next reading on.
struct Kept {
  std::string key;  // SHA-256 of what the facts were read under
  std::optional<RepoFacts> facts;
  std::vector<std::pair<fs::path, platform::PathStamp>> stamps;
  std::vector<fs::path> more_files;
};

fs::path kept_path(const fs::path& folder) {
  return workspace::top_git_dir(folder).value_or(folder / ".git") / "lumo-repo-facts.state";
}

bool plain_text(std::string_view text) { return base::to_valid_utf8(text) == text; }

nlohmann::json stamp_json(const platform::PathStamp& s) {
  return nlohmann::json::array({s.exists, s.device, s.inode, s.size, s.mtime_ns, s.ctime_ns, s.mode, s.owner});
}

std::optional<platform::PathStamp> stamp_from(const nlohmann::ordered_json& j) {
  if (!j.is_array() || j.size() != 8 || !j[0].is_boolean()) return std::nullopt;
  for (std::size_t i = 1; i < 8; ++i)
    if (!j[i].is_number_integer()) return std::nullopt;
  platform::PathStamp s;
  s.exists = j[0].get<bool>();
  s.device = j[1].get<std::uint64_t>();
  s.inode = j[2].get<std::uint64_t>();
  s.size = j[3].get<std::uint64_t>();
  s.mtime_ns = j[4].get<std::int64_t>();
  s.ctime_ns = j[5].get<std::int64_t>();
  s.mode = j[6].get<std::uint32_t>();
  s.owner = j[7].get<std::uint32_t>();
  return s;
}

// None for anything unreadable, of another version or another shape.
std::optional<Kept> load(const fs::path& folder) {
  const std::optional<nlohmann::ordered_json> parsed = read_cache_object(kept_path(folder), 1);
  if (!parsed) return std::nullopt;
  const nlohmann::ordered_json& j = *parsed;
  const std::string* key = base::string_member(j, "key");
  auto more = j.find("more");
  if (!key || more == j.end() || !more->is_array()) return std::nullopt;
  Kept kept;
  kept.key = *key;
  for (const auto& path : *more) {
    if (!path.is_string()) return std::nullopt;
    kept.more_files.emplace_back(path.get<std::string>());
  }
  auto facts = j.find("facts");
  auto stamps = j.find("stamps");
  if (facts == j.end() || stamps == j.end() || !stamps->is_array()) return kept;
  const nlohmann::ordered_json& f = *facts;
  if (!f.is_object()) return kept;
  const std::string* git_dir = base::string_member(f, "git_dir");
  const std::string* top = base::string_member(f, "top_level");
  const std::string* prefix = base::string_member(f, "prefix");
  const std::string* head = base::string_member(f, "head");
  const std::string* empty_tree = base::string_member(f, "empty_tree");
  auto flags = f.find("flags");
  auto attributes_file = f.find("attributes_file");
  auto excludes_file = f.find("excludes_file");
  if (!git_dir || !top || !prefix || !head || !empty_tree || flags == f.end() || !flags->is_array() ||
      flags->size() != 4 || attributes_file == f.end() || !(attributes_file->is_null() || attributes_file->is_string()) ||
      excludes_file == f.end() || !(excludes_file->is_null() || excludes_file->is_string()))
    return kept;
  for (const auto& flag : *flags)
    if (!flag.is_boolean()) return kept;
  RepoFacts read;
  read.location.git_dir = *git_dir;
  read.location.top_level = *top;
  read.location.prefix = *prefix;
  read.head = *head;
  read.known.empty_tree = *empty_tree;
  if (attributes_file->is_string()) read.known.attributes_file = attributes_file->get<std::string>();
  if (excludes_file->is_string()) read.known.excludes_file = excludes_file->get<std::string>();
  read.sparse = (*flags)[0].get<bool>();
  read.name_set = (*flags)[1].get<bool>();
  read.email_set = (*flags)[2].get<bool>();
  read.plain_compare = (*flags)[3].get<bool>();
  for (const auto& entry : *stamps) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) return kept;
    std::optional<platform::PathStamp> stamp = stamp_from(entry[1]);
    if (!stamp) return kept;
    kept.stamps.emplace_back(entry[0].get<std::string>(), *stamp);
  }
  if (kept.stamps.size() < 2) {
    kept.stamps.clear();
    return kept;
  }
  kept.facts = std::move(read);
  return kept;
}

// Written only when every text in it is UTF-8 as it stands, so that what is read back names the
// same files.
void save(const fs::path& folder, const Kept& kept) {
  nlohmann::json more = nlohmann::json::array();
  bool plain = true;
  for (const fs::path& path : kept.more_files) {
    plain = plain && plain_text(path.string());
    more.push_back(path.string());
  }
  nlohmann::json record = {{"v", 1}, {"key", kept.key}, {"more", more}};
  if (kept.facts) {
    const RepoFacts& f = *kept.facts;
    for (const std::string* text : {&f.location.prefix, &f.head, &f.known.empty_tree})
      plain = plain && plain_text(*text);
    plain = plain && plain_text(f.location.git_dir.string()) && plain_text(f.location.top_level.string()) &&
            plain_text(f.known.attributes_file.value_or("")) && plain_text(f.known.excludes_file.value_or(""));
    nlohmann::json stamps = nlohmann::json::array();
    for (const auto& [path, stamp] : kept.stamps) {
      plain = plain && plain_text(path.string());
      stamps.push_back(nlohmann::json::array({path.string(), stamp_json(stamp)}));
    }
    record["facts"] = {{"git_dir", f.location.git_dir.string()},
                       {"top_level", f.location.top_level.string()},
                       {"prefix", f.location.prefix},
                       {"head", f.head},
                       {"empty_tree", f.known.empty_tree},
                       {"attributes_file", f.known.attributes_file ? nlohmann::json(*f.known.attributes_file)
                                                                   : nlohmann::json(nullptr)},
                       {"excludes_file", f.known.excludes_file ? nlohmann::json(*f.known.excludes_file)
                                                               : nlohmann::json(nullptr)},
                       {"flags", {f.sparse, f.name_set, f.email_set, f.plain_compare}}};
    record["stamps"] = std::move(stamps);
  }
  if (!plain) {
    std::error_code ec;
    fs::remove(kept_path(folder), ec);
    return;
  }
  write_cache_file(kept_path(folder), record.dump());
}

bool moving_variable_set() {
  for (std::string_view name : kMovingVariables)
    if (platform::env_value(name)) return true;
  return false;
}

// A digest of the folder, the caller's variables and the process's choosing ones; none when a
// moving variable is set.
std::optional<std::string> environment_key(const fs::path& folder, const platform::EnvPairs& env) {
  if (moving_variable_set()) return std::nullopt;
  std::string key = folder.lexically_normal().string();
  key += '\0';
  for (std::string_view name : kChoosingVariables) {
    key += name;
    if (auto value = platform::env_value(name)) {
      key += '=';
      key += *value;
    }
    key += '\0';
  }
  key += '\1';
  for (const auto& [name, value] : env) {
    key += name;
    key += '=';
    key += value;
    key += '\0';
  }
  return base::sha256_hex(key);
}

// A folder's stamp keeps what names it (device, inode, owner, mode): its times change with every
// file added to it.
platform::PathStamp folder_part(platform::PathStamp stamp) {
  stamp.size = 0;
  stamp.mtime_ns = 0;
  stamp.ctime_ns = 0;
  return stamp;
}

// The settings files git reads besides the repository's own, wherever the variables put them.
std::vector<fs::path> user_and_system_files() {
  std::vector<fs::path> files;
  if (auto global = platform::env_value("GIT_CONFIG_GLOBAL"); global && !global->empty()) files.emplace_back(*global);
  const auto home = platform::env_value("HOME");
  if (home && !home->empty()) files.push_back(fs::path(*home) / ".gitconfig");
  if (auto xdg = platform::env_value("XDG_CONFIG_HOME"); xdg && !xdg->empty())
    files.push_back(fs::path(*xdg) / "git" / "config");
  else if (home && !home->empty())
    files.push_back(fs::path(*home) / ".config" / "git" / "config");
  if (auto system = platform::env_value("GIT_CONFIG_SYSTEM"); system && !system->empty()) files.emplace_back(*system);
  files.emplace_back("/etc/gitconfig");
  return files;
}

// Where an include points: "~/" is the home folder, a relative path is taken beside the file
// that holds it. None for forms this code doesn't follow.
std::optional<fs::path> include_target(const fs::path& folder, const ConfigInclude& include) {
  if (include.condition.starts_with("onbranch:")) return std::nullopt;  // follows HEAD's branch
  const std::string& target = include.target;
  if (target.empty() || target.starts_with("%(")) return std::nullopt;
  if (target.starts_with("~")) {
    if (!target.starts_with("~/")) return std::nullopt;
    auto home = platform::env_value("HOME");
    if (!home || home->empty()) return std::nullopt;
    return (fs::path(*home) / target.substr(2)).lexically_normal();
  }
  const fs::path path(target);
  if (path.is_absolute()) return path.lexically_normal();
  if (include.origin.empty()) return std::nullopt;
  return ((folder / fs::path(include.origin)).parent_path() / path).lexically_normal();
}

}  // namespace

std::optional<FactsWatch> watch_repo_facts(const fs::path& folder, const platform::EnvPairs& env) {
  if (!folder.is_absolute()) return std::nullopt;
  std::optional<std::string> key = environment_key(folder, env);
  if (!key) return std::nullopt;
  FactsWatch watch;
  watch.key = std::move(*key);
  const std::optional<fs::path> found = workspace::top_git_dir(folder);
  if (!found) return std::nullopt;
  const fs::path& git_dir = *found;
  auto stamp = [&watch](const fs::path& path, bool folder_only = false) {
    std::optional<platform::PathStamp> taken = platform::path_stamp(path);
    if (!taken) return false;
    watch.stamps.emplace_back(path.lexically_normal(), folder_only ? folder_part(*taken) : *taken);
    return true;
  };
  // The folder at the top of its work tree and its git folder: its own ".git", or a linked
  // worktree's, which the ".git" file names and whose "commondir" names the shared one.
  if (!stamp(folder, true) || !stamp(git_dir, true)) return std::nullopt;
  if (!watch.stamps[1].second.exists || (watch.stamps[1].second.mode & 0170000) != 0040000) return std::nullopt;
  const fs::path dot_git = folder / ".git";
  const bool linked = git_dir != dot_git;
  if (linked && (!stamp(dot_git) || !stamp(git_dir / "commondir") || !watch.stamps.back().second.exists))
    return std::nullopt;
  if (!linked) {
    auto taken = platform::path_stamp(git_dir / "commondir");
    if (!taken || taken->exists) return std::nullopt;
  }
  const fs::path common = linked ? workspace::common_git_dir(git_dir) : git_dir;
  for (const fs::path& folder_of_refs : {git_dir, common}) {
    auto taken = platform::path_stamp(folder_of_refs / "reftable");
    if (!taken || taken->exists) return std::nullopt;
  }
  // HEAD, the branch it names (a loose ref, or none when only packed-refs holds it) and
  // packed-refs.
  if (!stamp(git_dir / "HEAD")) return std::nullopt;
  const std::optional<std::string> head = read_cache_file(git_dir / "HEAD");
  if (!head) return std::nullopt;
  const std::string_view text = base::trim(*head);
  if (text.starts_with("ref: ")) {
    const std::string_view ref = base::trim(text.substr(5));
    if (!ref.starts_with("refs/heads/") || ref.find("..") != std::string_view::npos || ref.ends_with('/'))
      return std::nullopt;
    const fs::path loose = common / fs::path(std::string(ref));
    if (!stamp(loose)) return std::nullopt;
    if (watch.stamps.back().second.exists) {
      const std::optional<std::string> id = read_cache_file(loose);
      if (!id || !is_full_object_id(base::trim(*id))) return std::nullopt;  // a symbolic ref, or torn
    }
  } else if (!is_full_object_id(text)) {
    return std::nullopt;
  }
  if (!stamp(common / "packed-refs")) return std::nullopt;
  // The settings files.
  std::vector<fs::path> files = {common / "config", git_dir / "config.worktree"};
  for (fs::path& path : user_and_system_files()) files.push_back(std::move(path));
  if (std::optional<Kept> kept = load(folder); kept && kept->key == watch.key)
    files.insert(files.end(), kept->more_files.begin(), kept->more_files.end());
  for (const fs::path& path : files)
    if (!stamp(path)) return std::nullopt;
  return watch;
}

void remember_repo_facts(const fs::path& folder, FactsWatch watch, const RepoFacts& facts,
                         const std::vector<std::string>& config_files, const std::vector<ConfigInclude>& includes) {
  // The facts must be of the folder itself at the top of its work tree, with ".git" its git
  // folder (the stamps are of those two).
  bool keep = facts.location.prefix.empty();
  if (keep) {
    auto top = platform::path_stamp(facts.location.top_level);
    auto git_dir = platform::path_stamp(facts.location.git_dir);
    keep = top && git_dir && top->exists && git_dir->exists && folder_part(*top) == watch.stamps[0].second &&
           folder_part(*git_dir) == watch.stamps[1].second;
  }
  std::set<fs::path> watched;
  for (const auto& [path, stamp] : watch.stamps) watched.insert(path);
  std::vector<fs::path> more;
  for (const std::string& file : config_files) {
    const fs::path path = (folder / fs::path(file)).lexically_normal();
    if (!watched.contains(path)) more.push_back(path);
  }
  for (const ConfigInclude& include : includes) {
    std::optional<fs::path> path = include_target(folder, include);
    if (!path) {
      keep = false;
      continue;
    }
    if (!watched.contains(*path)) more.push_back(*path);
  }
  // What the reading named beyond the watch is watched next time; until then nothing is kept.
  keep = keep && more.empty();
  Kept kept;
  if (std::optional<Kept> earlier = load(folder); earlier && earlier->key == watch.key)
    kept.more_files = std::move(earlier->more_files);
  kept.key = std::move(watch.key);
  for (fs::path& path : more)
    if (std::find(kept.more_files.begin(), kept.more_files.end(), path) == kept.more_files.end())
      kept.more_files.push_back(std::move(path));
  if (keep) {
    kept.facts = facts;
    kept.stamps = std::move(watch.stamps);
  }
  save(folder, kept);
}

namespace {

bool stamps_unchanged(const std::vector<std::pair<fs::path, platform::PathStamp>>& stamps) {
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    std::optional<platform::PathStamp> now = platform::path_stamp(stamps[i].first);
    // The first two are folders: only what names them counts.
    if (now && i < 2) now = folder_part(*now);
    if (!now || *now != stamps[i].second) return false;
  }
  return true;
}

}  // namespace

std::optional<RepoFacts> remembered_repo_facts(const fs::path& folder, const platform::EnvPairs& env) {
  std::optional<std::string> key = environment_key(folder, env);
  if (!key) return std::nullopt;
  std::optional<Kept> kept = load(folder);
  if (!kept || !kept->facts || kept->key != *key) return std::nullopt;
  if (!stamps_unchanged(kept->stamps)) {
    forget_repo_facts(folder);
    return std::nullopt;
  }
  return std::move(kept->facts);
}

std::optional<std::string> remembered_head(const fs::path& folder) {
  // The caller's own variables only choose settings; a moving one could point at another HEAD.
  if (moving_variable_set()) return std::nullopt;
  std::optional<Kept> kept = load(folder);
  if (!kept || !kept->facts || !stamps_unchanged(kept->stamps)) return std::nullopt;
  return std::move(kept->facts->head);
}

void forget_repo_facts(const fs::path& folder) {
  std::optional<Kept> kept = load(folder);
  if (!kept || !kept->facts) return;
  kept->facts.reset();
  kept->stamps.clear();
  save(folder, *kept);
}

}  // namespace lumo::snapshot::detail
