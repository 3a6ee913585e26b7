/*
 * Lists a commit's tree with git and settles each path by the cheapest check that fits what stands
 * in the work tree. Links and filtered files are settled one at a time as the listing is walked,
 * while plain files are gathered and hashed by a single git run afterwards. FilteredCheck carries
 * what the filtered comparisons share, so drivers, environment and salt are read once per
 * comparison. The two folder-based questions about a snapshot locate the repository and read the
 * commit's lists first, because filtered and hands-off paths need their own treatment. The index
 * functions compare git's listings, and restaging selects its paths from two of them before it
 * adds anything.
 */
#include "snapshot/SnapshotCompare.h"

#include "base/JsonWriter.h"
#include "base/Text.h"
#include "platform/FileReading.h"
#include "platform/PathText.h"
#include "snapshot/FilteredFiles.h"
#include "snapshot/ObjectChecks.h"
#include "snapshot/RepoPaths.h"
#include "snapshot/SnapshotFiles.h"
#include "snapshot/SnapshotIndex.h"
#include "snapshot/WorktreeChecks.h"
#include "snapshot/detail/Listings.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

// The old id stays empty because nothing here supplies an id for the present state; readers have
// to go by status, modes and the new id.
TreeChange change_of(char status, std::string_view old_mode, std::string_view new_mode, std::string new_id,
                     std::string path) {
  return TreeChange{std::string(old_mode), std::string(new_mode), std::string(), std::move(new_id), status,
                    std::move(path)};
}

// What a filtered file compares as.
enum class FilteredOutcome { Same, Differs, Inexact };

// Everything one comparison needs to settle a filtered file, its driver arguments made once.
struct FilteredCheck {
  // These are references to the locals and arguments of the running comparison, so a FilteredCheck
  // must not outlive that call. Only the cache is its own, and it fills up as driver names come
  // along.
  const GitRunner& git;
  const RepoLocation& location;
  const FilterDrivers& drivers;
  const SeenMap& seen;
  const platform::EnvPairs& env;
  const std::string& salt;
  NeutralFilterCache cache;

  // Goes from cheap to costly: driver name, driver commands, stored fingerprint, then a real run
  // of the filter. An Error from here ends the whole comparison, whereas Inexact gives up on this
  // one path only.
  Result<FilteredOutcome> compare(const detail::IndexEntry& entry, const std::string& driver_name,
                                  const fs::path& full) {
    if (!is_usable_driver_name(driver_name)) return FilteredOutcome::Inexact;
    // Checking out needs a smudge or process command that isn't empty. A driver with only a clean
    // command can't produce the work-tree form, so its files are Inexact.
    auto driver = drivers.find(driver_name);
    if (driver == drivers.end() || !((driver->second.smudge && !driver->second.smudge->empty()) ||
                                     (driver->second.process && !driver->second.process->empty())))
      return FilteredOutcome::Inexact;
    // A fingerprint taken when the file was snapshotted settles it without the filter.
    if (auto known = seen.find(entry.path);
        known != seen.end() && known->second.blob == entry.id && known->second.exact) {
      // Only a match decides anything. Another fingerprint, or a file that couldn't be hashed,
      // proves no difference, since a filter may give other bytes for the same blob, so the filter
      // gets the last word.
      auto print = sha256_file_with_prefix(salt, full);
      if (print && *print == known->second.print) return FilteredOutcome::Same;
    }
    const Argv leading = TRY(neutral_filter_args(cache, location.git_dir, driver_name));
    auto same = file_matches_filtered_blob(git, location.top_level, leading, env, entry.path, entry.id, full);
    if (!same) return FilteredOutcome::Inexact;
    return *same ? FilteredOutcome::Same : FilteredOutcome::Differs;
  }
};

// A name git's line-based path input can't carry.
bool breaks_path_lines(std::string_view path) { return path.find('\n') != std::string_view::npos || path.starts_with('"'); }

}  // namespace

std::string quoted_path(std::string_view path) {
  std::string out;
  base::append_json_string(out, path);
  return out;
}

Result<SnapshotComparison> check_snapshot_against_worktree(const GitRunner& git, const RepoLocation& location,
                                                           std::string_view commit, const SnapshotLists& lists,
                                                           const std::vector<std::string>& extra,
                                                           const std::set<std::string>& leave_out) {
  const fs::path& top = location.top_level;
  // With -z the paths arrive unquoted and end in NUL, so odd names survive, and --end-of-options
  // keeps a commit argument that starts with a dash from being read as an option.
  const std::string listing =
      TRY(git.run_git_exact(top, {"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", std::string(commit)}));
  const std::vector<detail::IndexEntry> entries = detail::parse_ls_tree(listing);
  // The fingerprints are only a shortcut: without a readable list the comparison still works, but
  // runs the filter for each filtered file.
  const SeenMap seen = read_seen_file(private_index_path(location)).value_or(SeenMap{});
  const FilterDrivers drivers = TRY(read_filter_drivers(git, top, {}));
  const platform::EnvPairs env = TRY(env_ignoring_attributes(git, top, {}));
  const std::string salt = lists.filtered.empty() ? std::string() : repo_salt(git, top);
  FilteredCheck filtered{git, location, drivers, seen, env, salt, {}};

  SnapshotComparison result;
  // Points into `entries`, which is const and lives to the end of the function, so the pointers
  // stay good.
  std::vector<const detail::IndexEntry*> to_hash;
  for (const detail::IndexEntry& entry : entries) {
    // This comes before the path check on purpose: a path that is skipped anyway must not end the
    // comparison with a refusal.
    if (entry.mode == kSubmoduleMode || leave_out.contains(entry.path) || lists.hands_off.contains(entry.path))
      continue;
    const fs::path full = TRY(check_writable_repo_path(top, entry.path));
    // Links must not be followed here, or a link would be judged by the kind of its target and
    // never reach the link branch.
    auto metadata = platform::read_metadata_no_follow(full);
    if (!metadata) {
      result.changes.push_back(change_of('A', kNoMode, entry.mode, entry.id, entry.path));
      continue;
    }
    if (metadata->kind == platform::FileKind::Folder) {
      result.changes.push_back(change_of('M', kFolderMode, entry.mode, entry.id, entry.path));
    } else if (metadata->kind == platform::FileKind::Link) {
      if (entry.mode != kLinkMode)
        result.changes.push_back(change_of('T', kLinkMode, entry.mode, entry.id, entry.path));
      else if (!link_matches_blob(git, top, entry.id, full))
        result.changes.push_back(change_of('M', kLinkMode, entry.mode, entry.id, entry.path));
    } else if (auto driver = lists.filtered.find(entry.path); driver != lists.filtered.end()) {
      switch (TRY(filtered.compare(entry, driver->second, full))) {
        case FilteredOutcome::Same: break;
        case FilteredOutcome::Differs:
          // The old mode repeats the snapshot's because only content was compared.
          result.changes.push_back(change_of('M', entry.mode, entry.mode, entry.id, entry.path));
          break;
        case FilteredOutcome::Inexact: result.inexact.push_back(entry.path); break;
      }
    } else {
      // Put off so that one git process hashes all plain files instead of one process per file.
      to_hash.push_back(&entry);
    }
  }

  if (!to_hash.empty()) {
    std::string input;
    for (const detail::IndexEntry* entry : to_hash) {
      // The input is one path per line, and git unquotes a line that starts with a double quote.
      // Such a name would be read as another path or as two, so the comparison fails rather than
      // report on the wrong file.
      if (breaks_path_lines(entry->path)) return Error("can't compare a file named " + quoted_path(entry->path));
      if (!input.empty()) input += '\n';
      input += entry->path;
    }
    // --no-filters makes git hash the bytes as they lie on disk; otherwise line-ending conversion
    // or a clean filter could change the id.
    const std::string out =
        TRY(run_git_piped_ok(git, top, {}, {}, {"hash-object", "--no-filters", "--stdin-paths"}, std::move(input)));
    // `ids` holds views into `text`, so `text` has to stay alive while they are used.
    const std::string text = base::to_valid_utf8(out);
    const std::vector<std::string_view> ids = base::split_lines(text);
    // Ids carry no path and are matched by position alone: the second line belongs to to_hash[1].
    // With another count, ids could be charged to the wrong files.
    if (ids.size() != to_hash.size()) return Error("git hashed fewer files than it was given");
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] != to_hash[i]->id)
        result.changes.push_back(change_of('M', to_hash[i]->mode, to_hash[i]->mode, to_hash[i]->id, to_hash[i]->path));
  }

  if (!extra.empty()) {
    // Filled from all entries, also those skipped above, so a submodule's path in `extra` isn't
    // mistaken for one the snapshot lacks.
    std::unordered_map<std::string_view, bool> in_snapshot;
    for (const detail::IndexEntry& entry : entries) in_snapshot.emplace(entry.path, true);
    for (const std::string& path : extra) {
      if (in_snapshot.contains(path) || leave_out.contains(path) || lists.hands_off.contains(path)) continue;
      const fs::path full = TRY(check_writable_repo_path(top, path));
      auto metadata = platform::read_metadata_no_follow(full);
      if (metadata && metadata->kind != platform::FileKind::Folder)
        result.changes.push_back(change_of('D', kFileMode, kNoMode, std::string(), path));
    }
  }
  return result;
}

Result<std::vector<std::string>> snapshot_changes_since(const GitRunner& git, const fs::path& folder,
                                                        std::string_view commit, const std::vector<std::string>& extra,
                                                        const std::set<std::string>& leave_out) {
  const RepoLocation location = TRY(locate_git_repo(git, folder));
  const SnapshotLists lists = TRY(read_snapshot_trailers(git, folder, commit));
  SnapshotComparison comparison =
      TRY(check_snapshot_against_worktree(git, location, commit, lists, extra, leave_out));
  std::vector<std::string> paths;
  for (TreeChange& change : comparison.changes) paths.push_back(std::move(change.path));
  // Inexact paths go out alongside the changed ones, so the caller treats "can't tell" as "may
  // differ".
  for (std::string& path : comparison.inexact) paths.push_back(std::move(path));
  return paths;
}

Result<std::unordered_set<std::string>> paths_matching_snapshot(const GitRunner& git, const fs::path& folder,
                                                                std::string_view commit,
                                                                const std::vector<std::string>& candidates) {
  std::unordered_set<std::string> matching;
  if (candidates.empty()) return matching;
  const RepoLocation location = TRY(locate_git_repo(git, folder));
  const SnapshotLists lists = TRY(read_snapshot_trailers(git, folder, commit));
  const fs::path& top = location.top_level;
  // --literal-pathspecs makes a candidate such as "a*.txt" mean that one file and not a pattern.
  workspace::GitArgv args = {"--literal-pathspecs", "ls-tree", "-r", "-z", "--full-tree", "--end-of-options",
                             std::string(commit), "--"};
  args.insert(args.end(), candidates.begin(), candidates.end());
  const std::string listing = TRY(git.run_git_exact(top, args));
  // A pathspec also matches everything below a folder: the candidate "src" would list "src/a.txt".
  // This set keeps only exact names.
  const std::unordered_set<std::string_view> wanted(candidates.begin(), candidates.end());
  for (const detail::IndexEntry& entry : detail::parse_ls_tree(listing)) {
    if (!wanted.contains(entry.path) || entry.mode == kSubmoduleMode || lists.filtered.contains(entry.path) ||
        lists.hands_off.contains(entry.path))
      continue;
    // Unlike in the full comparison, a refused path is no error here; it just isn't reported as
    // matching.
    auto full = check_writable_repo_path(top, entry.path);
    if (!full) continue;
    auto metadata = platform::read_metadata_no_follow(*full);
    if (!metadata) continue;
    const bool is_link = metadata->kind == platform::FileKind::Link;
    // Both sides must be of the same kind before content counts, so a link never matches a plain
    // file, even if the bytes agree.
    if (entry.mode != kLinkMode && !is_link && metadata->kind != platform::FileKind::Folder) {
      auto id = raw_blob_id(git, top, *full);
      if (id && *id == entry.id) matching.insert(entry.path);
    } else if (entry.mode == kLinkMode && is_link && link_matches_blob(git, top, entry.id, *full)) {
      matching.insert(entry.path);
    }
  }
  return matching;
}

Result<std::vector<std::string>> index_paths_differing_from_commit(const GitRunner& git, const fs::path& folder,
                                                                   std::string_view commit) {
  const std::string listing =
      TRY(git.run_git_exact(folder, {"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", std::string(commit)}));
  const std::map<std::string, detail::IndexEntry> tree = detail::by_path(detail::parse_ls_tree(listing));
  const RepoLocation location = TRY(locate_git_repo(git, folder));
  // Run from the top level because ls-files lists only what is below its folder. From a subfolder,
  // the rest of the commit's paths would look missing from the index.
  const std::string index = base::to_valid_utf8(
      TRY(run_git_piped_ok(git, location.top_level, {}, {}, {"ls-files", "-z", "-s"})));

  // A conflicted path has a record per stage, up to three; the set keeps it once and gives the
  // sorted order.
  std::set<std::string> differing;
  // Views the keys of `tree`, not `record`, which is gone after each round.
  std::set<std::string_view> indexed;
  for (std::string_view piece : base::split(index, '\0')) {
    auto record = parse_index_record(piece);
    if (!record) continue;
    auto in_tree = tree.find(record->path);
    if (record->stage != "0" || in_tree == tree.end() || in_tree->second.id != record->id ||
        in_tree->second.mode != record->mode)
      differing.insert(record->path);
    if (in_tree != tree.end()) indexed.insert(in_tree->first);
  }
  // What the index never mentioned is in the commit only, such as a file whose deletion is staged.
  for (const auto& [path, entry] : tree)
    if (!indexed.contains(path)) differing.insert(path);
  return std::vector<std::string>(differing.begin(), differing.end());
}

Result<void> restage_unchanged_paths(const GitRunner& git, const fs::path& top, const std::vector<std::string>& paths,
                                     NeutralSettings neutral) {
  if (paths.empty()) return {};
  Argv leading;
  platform::EnvPairs env;
  // With No, `leading` and `env` stay empty and git follows the user's own settings.
  if (neutral == NeutralSettings::Yes) {
    leading = {"-c", "core.autocrlf=false", "-c", "core.safecrlf=false", "-c", "core.eol=lf",
               "-c", "core.attributesFile=" + std::string(platform::null_device())};
    env = TRY(env_ignoring_attributes(git, top, {}));
  }
  // Options such as -c must stand before git's subcommand, so each run gets its own copy of the
  // shared ones with its extras behind them.
  auto with = [&](std::initializer_list<std::string_view> more) {
    Argv args = leading;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string tracked_listing = TRY(run_git_piped_ok(git, top, leading, env, {"ls-files", "-z", "--full-name"}));
  const std::vector<std::string> tracked_paths = detail::nul_list(tracked_listing);
  const std::unordered_set<std::string> tracked(tracked_paths.begin(), tracked_paths.end());
  // The -c settings override user configuration that would change the listing: paths stay relative
  // to the top, and a file whose timestamp alone changed isn't listed as differing.
  const std::string diff_listing =
      TRY(run_git_piped_ok(git, top,
                           with({"-c", "diff.relative=false", "-c", "diff.autoRefreshIndex=true", "-c",
                                 "diff.orderFile=" + std::string(platform::null_device())}),
                           env, {"diff", "--no-ext-diff", "--no-textconv", "--name-only", "-z"}));
  const std::vector<std::string> diff_paths = detail::nul_list(diff_listing);
  const std::unordered_set<std::string> differing(diff_paths.begin(), diff_paths.end());

  std::string input;
  for (const std::string& path : paths) {
    // Adding an untracked path would start tracking it, and adding a differing one would stage
    // edits the user hasn't staged. Of a (rewritten, same content), b (edited) and c (untracked),
    // only a goes on.
    if (!tracked.contains(path) || differing.contains(path)) continue;
    if (!input.empty()) input += '\0';
    input += path;
  }
  if (input.empty()) return {};
  // Paths go through standard input, NUL-separated, so neither their number nor a line feed in a
  // name matters. core.safecrlf is off in both modes, since it can make git refuse a file over its
  // line endings.
  TRY(run_git_piped_ok(git, top, with({"--literal-pathspecs", "-c", "core.safecrlf=false"}), env,
                       {"add", "--pathspec-from-file=-", "--pathspec-file-nul"}, std::move(input)));
  return {};
}

}  // namespace lumo::snapshot
