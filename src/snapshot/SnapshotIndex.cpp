#include "snapshot/SnapshotIndex.h"

#include "base/Text.h"
#include "platform/Environment.h"
#include "platform/PathText.h"
#include "records/SnapshotLists.h"
#include "snapshot/RestoreClaim.h"
#include "snapshot/RestoreReadAhead.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotCompare.h"
#include "snapshot/detail/IndexWalks.h"
#include "snapshot/detail/KeptIndexState.h"
#include "snapshot/detail/Listings.h"
#include "snapshot/detail/PackedObjects.h"
#include "snapshot/detail/SharedIndexFiles.h"
#include "workspace/GitFolders.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <set>

namespace lumo::snapshot {

namespace fs = std::filesystem;
using detail::IndexEntry;
using detail::StatusEntry;
using detail::parse_status_v2;

namespace {

// The attributes that make git convert a file on its way in. git 2.39 has no GIT_ATTR_SOURCE, so
// the add of the work tree still sees the repository's .gitattributes: every regular file that
// any of these marks is hashed again raw afterwards, which keeps the tree exact. "filter" is
// among them for the files FilteredFiles leaves to git (their bytes are stored raw).
const Argv kConversionAttributes = {"text", "eol", "ident", "working-tree-encoding", "crlf", "filter"};

// The trees a snapshot writes are small and many (one per folder with a change), and gc packs
// them later: zlib's setup for each costs more than the bytes it would save on disk meanwhile.
const Argv kWriteTree = {"-c", "core.looseCompression=0", "write-tree"};

// The kept index is written split, so that a snapshot that changed a hundred entries of twenty
// thousand rewrites those alone (three writes per snapshot). Git never deletes a shared index by
// itself here: it would pick by age alone, and the user's own split index may live beside ours.
const Argv kKeptIndexArgs = {"-c", "core.splitIndex=true", "-c", "splitIndex.sharedIndexExpire=never"};

std::string index_line(std::string_view mode, std::string_view id, std::string_view path) {
  std::string line = fmt::format("{} {}\t{}", mode, id, path);
  line.push_back('\0');
  return line;
}

std::string null_id(std::size_t length) { return std::string(length, '0'); }

std::string join_nul(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += items[i];
  }
  return out;
}

struct Runner {
  const GitRunner& git;
  const platform::EnvPairs& env;
  const Argv& index_args;  // the settings of the index the runs use

  // The settings of every run on the index.
  Argv leading() const {
    Argv args = neutral_leading_args();
    args.insert(args.end(), index_args.begin(), index_args.end());
    return args;
  }

  Result<std::string> run(const fs::path& where, const Argv& args, std::optional<std::string> input = std::nullopt,
                          const Argv& extra_leading = {}) const {
    Argv all = leading();
    all.insert(all.end(), extra_leading.begin(), extra_leading.end());
    return run_git_piped_ok(git, where, all, env, args, std::move(input));
  }
};

// Brings a kept index forward to HEAD: outside the scope it becomes HEAD; inside it, entries HEAD
// lacks are added with HEAD's content, kept entries follow HEAD's modes, and kept entries HEAD
// lacks stay unless git now ignores them.
Result<void> follow_head(const Runner& r, const RepoLocation& location, std::vector<IndexEntry>& head) {
  const fs::path& top = location.top_level;
  const std::string& prefix = location.prefix;
  auto outside = [&](const std::string& path) { return !prefix.empty() && !path.starts_with(prefix); };
  {
    // Usually the kept index differs from HEAD in a few entries: the differences alone, read
    // through the index's cached trees, give the same lines as the two full listings below.
    const std::vector<RawDiffEntry> changes = parse_raw_diff(
        TRY(r.run(top, {"diff-index", "--cached", "--no-renames", "--raw", "-z", "--full-index", "HEAD"})));
    bool plain = true;
    for (const RawDiffEntry& c : changes)
      if (c.status != 'A' && c.status != 'D' && c.status != 'M' && c.status != 'T') plain = false;
    if (plain) {
      std::string lines;
      std::vector<std::string> candidates;
      const std::size_t id_length = changes.empty() ? 40 : changes.front().old_id.size();
      for (const RawDiffEntry& c : changes) {
        if (c.status == 'D')
          lines += index_line(c.old_mode, c.old_id, c.path);
        else if (c.status == 'A' && outside(c.path))
          lines += index_line("0", null_id(id_length), c.path);
        else if (c.status == 'A')
          candidates.push_back(c.path);
        else if (outside(c.path))
          lines += index_line(c.old_mode, c.old_id, c.path);
        else if (c.old_mode != c.new_mode)
          lines += index_line(c.old_mode, c.new_id, c.path);
      }
      if (!candidates.empty()) {
        GitRunOutput out = TRY(run_git_piped(r.git, top, neutral_leading_args(), r.env,
                                             {"check-ignore", "-z", "--stdin", "--no-index"}, join_nul(candidates)));
        if (out.status > 1) return Error(std::move(out.stderr_text));
        for (const std::string& path : detail::nul_list(out.stdout_bytes))
          lines += index_line("0", null_id(id_length), path);
      }
      if (!lines.empty()) TRY(r.run(top, {"update-index", "-z", "--index-info"}, lines));
      return {};
    }
  }
  auto kept = detail::by_path(detail::parse_ls_files(TRY(r.run(top, {"ls-files", "-z", "-s"}))));
  head = detail::parse_ls_tree(TRY(r.run(top, {"ls-tree", "-r", "-z", "--full-tree", "HEAD"})));
  const std::size_t id_length = head.empty() ? 40 : head.front().id.size();

  std::string lines;
  std::set<std::string> in_head;
  for (const IndexEntry& h : head) {
    in_head.insert(h.path);
    auto k = kept.find(h.path);
    if (k == kept.end())
      lines += index_line(h.mode, h.id, h.path);
    else if (outside(h.path) && (k->second.mode != h.mode || k->second.id != h.id))
      lines += index_line(h.mode, h.id, h.path);
    else if (k->second.mode != h.mode)
      lines += index_line(h.mode, k->second.id, h.path);
  }
  std::vector<std::string> candidates;
  for (const auto& [path, entry] : kept) {
    if (in_head.contains(path)) continue;
    if (outside(path))
      lines += index_line("0", null_id(id_length), path);
    else
      candidates.push_back(path);
  }
  if (!candidates.empty()) {
    GitRunOutput out = TRY(run_git_piped(r.git, top, neutral_leading_args(), r.env,
                                         {"check-ignore", "-z", "--stdin", "--no-index"}, join_nul(candidates)));
    if (out.status > 1) return Error(std::move(out.stderr_text));
    for (const std::string& path : detail::nul_list(out.stdout_bytes)) lines += index_line("0", null_id(id_length), path);
  }
  if (!lines.empty()) TRY(r.run(top, {"update-index", "-z", "--index-info"}, lines));
  return {};
}


// Whether any attribute could apply to a path of the scope. Answers no only for a scope at the
// top whose listing, user index and work-tree folders hold no ".gitattributes" and where no
// repository, system or global attributes file exists; anything else counts as maybe.
Result<bool> may_have_attributes(const GitRunner& git, const RepoLocation& location, const platform::EnvPairs& env,
                                 const std::vector<std::string>& listed, const KnownSettings* known,
                                 const std::set<std::string>& more_folders = {}) {
  if (!location.prefix.empty()) return true;
  const fs::path& top = location.top_level;
  std::error_code ec;
  auto present = [&ec](const fs::path& path) { return fs::symlink_status(path, ec).type() != fs::file_type::not_found; };
  // A linked worktree's "info" folder is the common git folder's.
  const fs::path common = workspace::common_git_dir(location.git_dir);
  if (present(location.git_dir / "info" / "attributes") || present(common / "info" / "attributes") ||
      present("/etc/gitattributes"))
    return true;
  std::set<std::string> folders = more_folders;
  folders.emplace();
  auto named_attributes = [](std::string_view path) {
    return path == ".gitattributes" || path.ends_with("/.gitattributes");
  };
  if (known)
    for (const std::string& path : known->user_index_paths) {
      if (named_attributes(path)) return true;
      for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
        folders.emplace(path.substr(0, slash));
    }
  for (const std::string& path : listed) {
    std::string_view rest = path;
    if (rest == ".gitattributes" || rest.ends_with("/.gitattributes")) return true;
    while (true) {
      const auto slash = rest.rfind('/');
      if (slash == std::string_view::npos) break;
      rest = rest.substr(0, slash);
      if (!folders.emplace(rest).second) break;
    }
  }
  for (const std::string& folder : folders)
    if (present(top / folder / ".gitattributes")) return true;
  auto lookup = [&env](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : env)
      if (key == name) return value;
    return platform::env_value(name);
  };
  GitRunOutput configured;
  const bool expand = known && known->attributes_file &&
                      (known->attributes_file->empty() || known->attributes_file->starts_with('~') ||
                       known->attributes_file->starts_with("%("));
  if (!known || expand) {
    configured = TRY(run_git_piped(git, top, {}, env, {"config", "--path", "--get", "core.attributesFile"}));
  } else if (known->attributes_file) {
    configured.stdout_bytes = *known->attributes_file;
  } else {
    configured.status = 1;
  }
  if (configured.status == 0) {
    if (present(fs::path(git_output_text(configured.stdout_bytes)))) return true;
  } else if (configured.status != 1) {
    return true;
  } else if (auto xdg = lookup("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    if (present(fs::path(*xdg) / "git" / "attributes")) return true;
  } else if (auto home = lookup("HOME"); home && !home->empty()) {
    if (present(fs::path(*home) / ".config" / "git" / "attributes")) return true;
  }
  // The user's index may hold one that neither the work tree nor the snapshot index has.
  if (known) return false;
  std::string staged = TRY(run_git_piped_ok(git, top, {}, env, {"ls-files", "-z", "--", ":(top,glob)**/.gitattributes"}));
  return !staged.empty();
}

const Argv kStatusArgs = {"status",   "--porcelain=v2", "-z", "-uall", "--no-renames", "--ignore-submodules=none",
                          "--branch", "--no-ahead-behind"};

// Status of the paths changed since the kept index was last brought up to date alone, where that
// says what the walk of the whole tree would (update_snapshot_index); none otherwise, and none
// when git refuses it (a path inside a submodule, for one). `walk_after` takes what the index
// then describes.
std::optional<std::vector<StatusEntry>> watched_status(const Runner& r, const RepoLocation& location,
                                                       const fs::path& index, const detail::KeptIndexState& state,
                                                       const KnownSettings& known,
                                                       workspace::WorkTreeChangeSource& tree_changes,
                                                       std::optional<std::string>& head,
                                                       std::optional<detail::IndexWalk>& walk_after) {
  const std::optional<detail::IndexWalk> walk = detail::last_index_walk(index);
  if (!walk || walk->checksum != state.checksum) {
    // Asked all the same, so that the source watches the tree from now on.
    (void)tree_changes.changes_since(location.top_level, std::chrono::steady_clock::now());
    return std::nullopt;
  }
  const std::optional<workspace::WorkTreeChanges> changes =
      tree_changes.changes_since(location.top_level, walk->began);
  if (!changes) return std::nullopt;
  if (detail::ignore_files_stamp(location, known) != walk->ignore_stamps) return std::nullopt;
  const std::optional<std::vector<std::string>> specs = detail::watched_pathspecs(*changes);
  if (!specs) return std::nullopt;
  Argv args = kStatusArgs;
  args.emplace_back("--");
  args.insert(args.end(), specs->begin(), specs->end());
  // The index's files are looked at on threads ahead of the refresh by default; with a few paths
  // named, starting those threads costs more than it saves.
  static const Argv kNoPreload = {"-c", "core.preloadIndex=false"};
  auto out = r.run(location.top_level, args, std::nullopt, kNoPreload);
  if (!out) return std::nullopt;
  std::optional<std::string> seen;
  auto entries = parse_status_v2(*out, seen);
  // HEAD moved: what the index holds against it may have changed for any path.
  if (!entries || seen != walk->head) return std::nullopt;
  head = seen;
  // The index will hold every change the source knew of; from `until` on, it tells the rest.
  walk_after = detail::IndexWalk{{}, changes->until, std::move(*seen), walk->ignore_stamps};
  return entries;
}

// The repositories inside this one (git lists each as "<folder>/") that have no commit checked
// out, "git init" and nothing committed: git's add refuses such a folder and with it the whole
// snapshot. A repository with a commit is kept as that commit alone, so neither keeps the files
// inside it; these are left out of the add. Paths as listed, without the slash.
Result<std::vector<std::string>> repositories_without_commit(const GitRunner& git, const fs::path& top,
                                                             const platform::EnvPairs& env,
                                                             const std::vector<std::string>& listed) {
  std::vector<std::string> found;
  for (const std::string& path : listed) {
    if (!path.ends_with('/')) continue;
    const GitRunOutput head =
        TRY(run_git_piped(git, top / path, {}, env, {"rev-parse", "--verify", "--quiet", "HEAD"}));
    if (head.status != 0) found.push_back(path.substr(0, path.size() - 1));
  }
  return found;
}

// Whether the kept index's tree is still in the repository. What only the kept index names (a
// turn's end leaves its files so until the next checkpoint) is kept by no ref, and git's gc takes
// it ("git gc --prune=now", or the auto gc once it is old): a quick update would then give a tree,
// or write one over entries, that git no longer has, and every snapshot fail on it. A loose tree
// is its own file (a linked worktree's in the common git folder); otherwise git is asked. A tree
// gone sends the update the full way, whose add and write-tree meet the missing entries and start
// the kept index again. A tree in one of the packs' indexes (once the repository is repacked,
// every snapshot's is) is there too; only what neither shows is asked of git.
Result<bool> tree_still_stored(const Runner& r, const RepoLocation& location, const std::string& tree) {
  std::error_code ec;
  const fs::path objects = workspace::common_git_dir(location.git_dir) / "objects";
  if (tree.size() > 2 && fs::exists(objects / tree.substr(0, 2) / tree.substr(2), ec)) return true;
  if (detail::listed_in_a_pack(objects, tree)) return true;
  const GitRunOutput out =
      TRY(run_git_piped(r.git, location.top_level, neutral_leading_args(), r.env, {"cat-file", "-e", tree}));
  return out.status == 0;
}

// The kept index of a scope at the top, brought up to date from one status run when its state
// file describes it and no attribute can apply: the files status names changed are updated
// alone, and an index nothing changed in keeps its tree without a write-tree. None when the full
// update must run instead; the index then holds what it held (status may have refreshed its
// files' times).
Result<std::optional<SnapshotTree>> quick_update(const Runner& r, const RepoLocation& location,
                                                 const platform::EnvPairs& user_env, const fs::path& index,
                                                 const KnownSettings& known, std::string_view read_ahead_for,
                                                 TreeBeside tree_beside, workspace::WorkTreeChangeSource* tree_changes) {
  const fs::path& top = location.top_level;
  std::optional<detail::KeptIndexState> state = detail::read_kept_index_state(index);
  if (!state) return std::nullopt;
  const std::size_t hash_bytes = known.empty_tree.size() / 2;
  if (detail::index_checksum(index, hash_bytes) != state->checksum) return std::nullopt;
  if (!TRY(tree_still_stored(r, location, state->tree))) return std::nullopt;
  // Every attribute source but the work tree's new files, before status could apply one.
  if (TRY(may_have_attributes(r.git, location, user_env, {}, &known, state->folders))) return std::nullopt;

  std::optional<std::string> head;
  std::optional<std::vector<StatusEntry>> entries;
  // What the index describes once it is written: the walk of the whole tree from when it began,
  // or the changes up to when the source knew them.
  std::optional<detail::IndexWalk> walk;
  if (tree_changes) entries = watched_status(r, location, index, *state, known, *tree_changes, head, walk);
  if (!entries) {
    walk.reset();
    std::optional<std::string> ignore_stamps = detail::ignore_files_stamp(location, known);
    const auto began = std::chrono::steady_clock::now();
    entries = parse_status_v2(TRY(r.run(top, kStatusArgs)), head);
    if (ignore_stamps && head) walk = detail::IndexWalk{{}, began, *head, std::move(*ignore_stamps)};
  }
  if (!entries || !head) return std::nullopt;
  std::vector<std::string> changed;
  std::vector<std::string> candidates;
  std::set<std::string> folders = state->folders;
  std::error_code ec;
  for (const StatusEntry& e : *entries) {
    if (e.kind == '?') {
      // A new folder (git lists one it would take as a whole, a repository inside this one),
      // or a new attributes file, is left to the full update.
      if (e.path.ends_with('/') || e.path == ".gitattributes" || e.path.ends_with("/.gitattributes"))
        return std::nullopt;
      std::set<std::string> added;
      detail::add_folders_of(added, e.path);
      for (const std::string& folder : added)
        if (folders.insert(folder).second &&
            fs::symlink_status(top / folder / ".gitattributes", ec).type() != fs::file_type::not_found)
          return std::nullopt;
      changed.push_back(e.path);
      continue;
    }
    if (!e.sub.starts_with('N')) return std::nullopt;
    // What following HEAD would change (follow_head): the index must already be where it leads.
    // A file of HEAD's that the index lacks would be put back and taken out again by the add,
    // unless something now stands at its path.
    if (e.staged == 'A')
      candidates.push_back(e.path);
    else if (e.staged == 'D' && fs::symlink_status(top / e.path, ec).type() != fs::file_type::not_found)
      return std::nullopt;
    else if (e.staged == 'T' || (e.staged == 'M' && e.head_mode != e.index_mode))
      return std::nullopt;
    else if (e.staged != '.' && e.staged != 'M' && e.staged != 'D')
      return std::nullopt;
    if (e.worktree != '.') changed.push_back(e.path);
  }
  if (!candidates.empty()) {
    GitRunOutput out = TRY(run_git_piped(r.git, top, neutral_leading_args(), r.env,
                                         {"check-ignore", "-z", "--stdin", "--no-index"}, join_nul(candidates)));
    if (out.status > 1) return Error(std::move(out.stderr_text));
    if (!detail::nul_list(out.stdout_bytes).empty()) return std::nullopt;
  }

  SnapshotTree result;
  result.attributes = false;
  result.head_seen = std::move(head);
  if (changed.empty()) {
    result.tree = state->tree;
  } else {
    TRY(r.run(top, {"update-index", "--add", "--remove", "--replace", "-z", "--stdin"}, join_nul(changed) + '\0'));
    // The index now holds the present files: the restore's reading needs no more than that.
    if (!read_ahead_for.empty())
      result.read_ahead = RestoreReadAhead::start(r.git, top, location.git_dir, r.leading(), r.env,
                                                  std::string(read_ahead_for));
    if (result.read_ahead && tree_beside == TreeBeside::Yes) {
      // The restore needs the tree only for the present files' commit: it is written beside the
      // restore's reading and file work, and the kept index's records after it.
      result.pending_tree = PendingObject::start(
          [&git = r.git, top, git_dir = location.git_dir, leading = r.leading(), env = r.env, index,
           hash_bytes, folders, walk]() mutable -> Result<std::string> {
            auto written = run_git_piped_ok(git, top, leading, env, kWriteTree);
            std::optional<std::string> checksum = written ? detail::index_checksum(index, hash_bytes) : std::nullopt;
            if (checksum) {
              detail::write_kept_index_state(index, {*checksum, git_output_text(*written), folders, false});
              if (walk) detail::note_index_walk(index, {*checksum, walk->began, walk->head, walk->ignore_stamps});
            } else
              detail::remove_kept_index_state(index);
            detail::drop_unused_shared_indexes(git_dir, index);
            if (!written) return written.error();
            return git_output_text(*written);
          },
          r.git.logger());
      return result;
    }
    result.tree = git_output_text(TRY(r.run(top, kWriteTree)));
  }
  if (auto checksum = detail::index_checksum(index, hash_bytes)) {
    // What the state file already says is not written again: with nothing changed since the last
    // snapshot, the index, its tree and its folders are the same.
    detail::KeptIndexState now{*checksum, result.tree, std::move(folders), changed.empty()};
    if (now != *state) detail::write_kept_index_state(index, now);
    if (walk) {
      walk->checksum = *checksum;
      detail::note_index_walk(index, std::move(*walk));
    }
  } else {
    detail::remove_kept_index_state(index);
  }
  return result;
}
}  // namespace

const Argv& neutral_leading_args() {
  static const Argv args = {"-c", "core.autocrlf=false",      "-c", "core.safecrlf=false",   "-c",
                            "core.eol=lf",                     "-c",
                            "core.attributesFile=" + std::string(platform::null_device()), "-c",
                            "core.checkStat=default",          "-c", "core.ignoreStat=false", "-c",
                            "core.splitIndex=false",           "-c", "core.fsmonitor=false",
                            // No cache of untracked files: git trusts a folder's cached listing
                            // while its time matches, and takes a time as settled once the index
                            // was written in a later second. Any write of the index that reads no
                            // folder (an update-index, a write-tree, a status of a few paths)
                            // settles a listing read in the second a file was then added to the
                            // folder, and the next status would miss that file.
                            "-c", "core.untrackedCache=false", "-c", "status.showUntrackedFiles=all",
                            // A new object's file is renamed into place: one change of its
                            // folder where git's default (a link, then the temporary name's
                            // unlink) makes two. An object's name is its content, so one that
                            // appeared meanwhile loses nothing.
                            "-c", "core.createObject=rename"};
  return args;
}

fs::path private_index_path(const RepoLocation& location) {
  if (location.prefix.empty()) return location.git_dir / "lumo-snapshot-index";
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : location.prefix) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return location.git_dir / fmt::format("lumo-snapshot-index-{:016x}", hash);
}

namespace {

Result<SnapshotTree> update_index(const GitRunner& git, const fs::path& folder, const RepoLocation& location,
                                  const platform::EnvPairs& env, const fs::path& index, ReuseIndex reuse, BulkAdd bulk,
                                  SeenMap& seen, const KnownSettings* known, std::string_view read_ahead_for,
                                  TreeBeside tree_beside, workspace::WorkTreeChangeSource* tree_changes) {
  platform::EnvPairs snapshot_env = env;
  if (known)
    snapshot_env.emplace_back("GIT_ATTR_SOURCE", known->empty_tree);
  else
    snapshot_env = TRY(env_ignoring_attributes(git, folder, env));
  snapshot_env.emplace_back("GIT_INDEX_FILE", index.string());
  static const Argv kThrowAwayIndexArgs;
  const Runner r{git, snapshot_env, reuse == ReuseIndex::Yes ? kKeptIndexArgs : kThrowAwayIndexArgs};
  const fs::path& top = location.top_level;
  const bool kept = reuse == ReuseIndex::Yes && known && location.prefix.empty();
  if (kept) {
    std::optional<SnapshotTree> quick =
        TRY(quick_update(r, location, env, index, *known, read_ahead_for, tree_beside, tree_changes));
    if (quick) {
      // Nothing is filtered: the cache of filtered files empties as the full update empties it.
      (void)TRY(hash_filtered_files(git, location, snapshot_env, {}, seen, true));
      return std::move(*quick);
    }
  }
  detail::remove_kept_index_state(index);

  std::vector<IndexEntry> head_entries;
  if (reuse == ReuseIndex::No)
    TRY(r.run(folder, {"read-tree", "HEAD"}));
  else
    TRY(follow_head(r, location, head_entries));

  // The scope: what the index holds under the folder and what git doesn't ignore there.
  const std::string listing =
      TRY(r.run(folder, {"ls-files", "-z", "-c", "-o", "--exclude-standard", "--full-name", "--", "."}));
  std::vector<std::pair<std::string, std::string>> filter_pairs;
  // One attribute pass as the user has them (the caller's variables, the user's index) answers
  // both questions: which files a filter driver takes, and which files git may convert on the
  // way in. It sees at least every attribute source that the add below sees, so a file it
  // leaves unmarked is stored raw by the add.
  std::set<std::string> asked;
  std::set<std::string> marked;
  const Argv check = [] {
    Argv args = {"check-attr", "-z", "--stdin"};
    args.insert(args.end(), kConversionAttributes.begin(), kConversionAttributes.end());
    return args;
  }();
  const std::vector<std::string> listed = detail::nul_list(listing);
  const bool attributes = !listed.empty() && TRY(may_have_attributes(git, location, env, listed, known));
  if (attributes) {
    std::string out = TRY(run_git_piped_ok(git, top, {}, env, check, listing));
    for (detail::AttrTriple& t : detail::parse_check_attr(out)) {
      asked.insert(t.path);
      if (t.value == "unspecified" || t.value == "unset") continue;
      marked.insert(t.path);
      if (t.name == "filter" && t.value != "set") filter_pairs.emplace_back(std::move(t.path), std::move(t.value));
    }
  }
  FilteredFiles filtered =
      TRY(hash_filtered_files(git, location, snapshot_env, filter_pairs, seen, reuse == ReuseIndex::Yes));
  std::set<std::string> handled;
  for (const auto& [path, id] : filtered.handled) handled.insert(path);
  std::set<std::string> left_out = handled;
  for (std::string& path : TRY(repositories_without_commit(git, top, env, listed)))
    left_out.insert(std::move(path));

  const Argv bulk_args = bulk == BulkAdd::Yes ? Argv{"-c", "core.bigFileThreshold=1"} : Argv{};
  if (left_out.empty()) {
    TRY(r.run(folder, {"add", "-A", "."}, std::nullopt, bulk_args));
  } else {
    std::string specs = std::string(".") + '\0';
    for (const std::string& path : left_out)
      specs += ":(top,exclude,literal)" + path + '\0';
    TRY(r.run(folder, {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}, specs, bulk_args));
  }

  // Without any attribute source nothing is handled or converted: the add stored every file raw.
  std::vector<IndexEntry> scope_entries;
  if (attributes)
    scope_entries = detail::parse_ls_files(TRY(r.run(folder, {"ls-files", "-z", "-s", "--full-name", "--", "."})));
  const auto scope = detail::by_path(scope_entries);

  if (!filtered.handled.empty()) {
    std::size_t id_length = 40;
    if (!head_entries.empty())
      id_length = head_entries.front().id.size();
    else if (!filtered.head.empty())
      id_length = filtered.head.begin()->second.second.size();
    std::string lines;
    for (const auto& [path, id] : filtered.handled) {
      auto i = scope.find(path);
      auto h = filtered.head.find(path);
      if (id) {
        if (i != scope.end() && i->second.id == *id) continue;
        lines += index_line(i != scope.end() ? i->second.mode : "100644", *id, path);
      } else if (h != filtered.head.end()) {
        if (i != scope.end() && i->second.id == h->second.second) continue;
        lines += index_line(h->second.first, h->second.second, path);
      } else if (i != scope.end()) {
        lines += index_line("0", null_id(id_length), path);
      }
    }
    if (!lines.empty()) TRY(r.run(top, {"update-index", "-z", "--index-info"}, lines));
  }

  // Files that the repository's attributes convert on the way in get their raw bytes.
  std::vector<const IndexEntry*> candidates;
  for (const IndexEntry& e : scope_entries)
    if (e.mode.size() > 2 && e.mode.starts_with("100") && !handled.contains(e.path)) candidates.push_back(&e);
  if (!candidates.empty()) {
    // A file that appeared after the listing was not asked about: ask now, as the add saw it.
    std::vector<std::string> late;
    for (const IndexEntry* e : candidates)
      if (!asked.contains(e->path)) late.push_back(e->path);
    if (attributes && !late.empty())
      for (const detail::AttrTriple& t : detail::parse_check_attr(TRY(r.run(top, check, join_nul(late)))))
        if (t.value != "unspecified" && t.value != "unset") marked.insert(t.path);
    std::vector<const IndexEntry*> rehash;
    std::vector<std::string> rehash_paths;
    for (const IndexEntry* e : candidates)
      if (marked.contains(e->path)) {
        rehash.push_back(e);
        rehash_paths.push_back(e->path);
      }
    if (!rehash.empty()) {
      if (auto bad = records::find_path_needing_quotes(rehash_paths))
        return Error("can't snapshot a file named " + quoted_path(rehash_paths[*bad]));
      std::string input;
      for (std::size_t i = 0; i < rehash_paths.size(); ++i) {
        if (i > 0) input.push_back('\n');
        input += rehash_paths[i];
      }
      std::string out = TRY(r.run(top, {"hash-object", "-w", "--no-filters", "--stdin-paths"}, input));
      std::vector<std::string_view> ids = base::split_lines(out);
      if (ids.size() != rehash.size()) return Error("git hashed fewer files than it was given");
      std::string lines;
      for (std::size_t i = 0; i < rehash.size(); ++i) lines += index_line(rehash[i]->mode, ids[i], rehash[i]->path);
      TRY(r.run(top, {"update-index", "-z", "--index-info"}, lines));
    }
  }

  SnapshotTree result;
  result.tree = git_output_text(TRY(r.run(folder, kWriteTree)));
  if (kept && !attributes) {
    // The listing's folders, for the next snapshot's quick update.
    std::set<std::string> folders;
    for (const std::string& path : listed) detail::add_folders_of(folders, path);
    if (auto checksum = detail::index_checksum(index, known->empty_tree.size() / 2))
      detail::write_kept_index_state(index, {*checksum, result.tree, std::move(folders), false});
  }
  result.filtered = std::move(filtered.filtered);
  result.hands_off = std::move(filtered.hands_off);
  result.exact_prints = std::move(filtered.exact_prints);
  result.attributes = attributes;
  return result;
}

}  // namespace

Result<SnapshotTree> update_snapshot_index(const GitRunner& git, const fs::path& folder, const RepoLocation& location,
                                           const platform::EnvPairs& env, const fs::path& index, ReuseIndex reuse,
                                           BulkAdd bulk, SeenMap& seen, const KnownSettings* known,
                                           std::string_view read_ahead_for, TreeBeside tree_beside,
                                           workspace::WorkTreeChangeSource* tree_changes) {
  Result<SnapshotTree> tree =
      update_index(git, folder, location, env, index, reuse, bulk, seen, known, read_ahead_for, tree_beside, tree_changes);
  // Also after a failure: a run that got as far as writing the index may have left a shared half.
  // A tree still being written does it itself once the index is written.
  if (reuse == ReuseIndex::Yes && !(tree && tree->pending_tree))
    detail::drop_unused_shared_indexes(location.git_dir, index);
  return tree;
}

Result<SnapshotTree> fresh_snapshot_tree(const GitRunner& git, const fs::path& folder, const platform::EnvPairs& env) {
  RepoLocation location = TRY(locate_git_repo(git, folder, env));
  RestoreClaim claim = claim_restore_slot(base::path_text(location.git_dir));
  remove_stale_temp_files(location.git_dir);
  const fs::path kept = private_index_path(location);
  TempGitFile temp(new_temp_git_path(location.git_dir, kTempIndexPrefix));
  std::optional<SeenMap> read = read_seen_file(kept);
  SeenMap seen = read.value_or(SeenMap{});
  auto tree = update_snapshot_index(git, folder, location, env, temp.path(), ReuseIndex::No, BulkAdd::Yes, seen);
  if (tree && read && seen != *read) write_seen_file(kept, seen);
  release_repo_restore(claim);
  return tree;
}

}  // namespace lumo::snapshot
