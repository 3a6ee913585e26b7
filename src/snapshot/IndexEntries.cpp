#include "snapshot/IndexEntries.h"

#include "base/Text.h"
#include "platform/Environment.h"
#include "snapshot/Snapshot.h"
#include "snapshot/detail/KeptIndexState.h"
#include "snapshot/detail/Listings.h"
#include "snapshot/detail/RepoFacts.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

// Up to this many paths, the tree's listing names them, so git lists (and Lumo reads) only their
// entries instead of the whole tree.
constexpr std::size_t kListedPathLimit = 1000;
// The index's listing matches every entry against every path named: past a few paths, listing the
// whole index costs git less.
constexpr std::size_t kListedIndexPathLimit = 16;

// A listing of the repository's own index or tree, limited to `paths` when there are at most
// `limit` (an entry of another path may come along and is never looked at); a failing git gives
// its error text.
Result<std::string> git_listing(const GitRunner& git, const fs::path& top, Argv args,
                                const std::vector<std::string>& paths, std::size_t limit = kListedPathLimit) {
  if (paths.size() <= limit) {
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  GitRunOutput output = TRY(run_git_piped(git, top, {"--literal-pathspecs"}, {}, args));
  if (output.status != 0) return Error(std::move(output.stderr_text));
  return base::to_valid_utf8(output.stdout_bytes);
}

std::string record_line(const IndexRecord& record) {
  return fmt::format("{} {} {}\t{}", record.mode, record.id, record.stage, record.path) + '\0';
}

bool all_zero(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

// Whether the user's index is still byte for byte the one the last snapshot compared with HEAD
// (its checksum), HEAD is still that commit, and that comparison found every one of `paths` as
// HEAD has it (or absent from both): each entry then already is what the restore would write.
// Entries recorded with the snapshot are to be written back, so they leave it to the listings.
bool index_known_to_agree(const GitRunner& git, const fs::path& top, const KnownHead& known,
                          const std::vector<std::string>& paths, const SnapshotLists& trailers,
                          HeadMatches head_matches) {
  if (head_matches == HeadMatches::Yes && (!trailers.unmerged.empty() || !trailers.staged.empty())) return false;
  // An index named by the process's own variable isn't the one the record describes.
  if (platform::env_value("GIT_INDEX_FILE")) return false;
  const std::optional<detail::UserIndexState> state = detail::read_user_index_state(known.git_dir);
  if (!state || state->head != known.head || state->checksum.empty()) return false;
  if (detail::index_checksum(known.git_dir / "index", known.head.size() / 2) != state->checksum) return false;
  // HEAD as it is now: a commit made since the restore began is what the entries follow. The
  // facts the snapshot kept answer while HEAD's files are as they were.
  std::optional<std::string> kept = detail::remembered_head(top);
  const Result<std::string> now = kept ? Result<std::string>(std::move(*kept)) : git.run_git(top, {"rev-parse", "HEAD"});
  if (!now || *now != known.head) return false;
  const std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
  const std::string changes = base::to_valid_utf8(state->changes);
  for (const RawDiffEntry& entry : parse_raw_diff(changes))
    if (wanted.contains(entry.path)) return false;
  const std::string unmerged = base::to_valid_utf8(state->unmerged);
  for (std::string_view piece : base::split(unmerged, '\0'))
    if (auto record = parse_index_record(piece); record && wanted.contains(record->path)) return false;
  return true;
}

}  // namespace

Result<void> restore_index_entries(const GitRunner& git, RestoreJournal& journal, const fs::path& top,
                                   const std::vector<std::string>& paths, const SnapshotLists& trailers,
                                   HeadMatches head_matches, const KnownHead* known) {
  if (paths.empty()) return {};
  if (known && index_known_to_agree(git, top, *known, paths, trailers, head_matches)) return {};
  const std::string head_listing = TRY(git_listing(git, top, {"ls-tree", "-r", "-z", "--full-tree", "HEAD"}, paths));
  const std::map<std::string, detail::IndexEntry> head = detail::by_path(detail::parse_ls_tree(head_listing));
  // Each entry with its tag ("H", "S" for skip-worktree, lower case for assume-unchanged), which
  // the entries a restore rewrites must keep.
  const std::string index_listing =
      TRY(git_listing(git, top, {"ls-files", "-z", "-s", "-v"}, paths, kListedIndexPathLimit));
  std::unordered_map<std::string, std::vector<IndexRecord>> current;
  std::unordered_map<std::string, char> tag_of;
  std::size_t id_length = 0;
  // A listing of the whole index: only the entries of `paths` are kept (and the first, whose id
  // tells the ids' length).
  const std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
  for (std::string_view piece : base::split(index_listing, '\0')) {
    if (piece.size() < 3 || piece[1] != ' ') continue;
    const std::size_t tab = piece.find('\t');
    if (id_length != 0 && (tab == std::string_view::npos || !wanted.contains(piece.substr(tab + 1))))
      continue;
    if (auto record = parse_index_record(piece.substr(2))) {
      if (id_length == 0) id_length = record->id.size();
      tag_of.emplace(record->path, piece[0]);
      current[record->path].push_back(std::move(*record));
    }
  }
  std::unordered_map<std::string, std::vector<IndexRecord>> recorded;
  if (head_matches == HeadMatches::Yes) {
    for (const IndexRecord& record : trailers.unmerged) recorded[record.path].push_back(record);
    for (const IndexRecord& record : trailers.staged) recorded[record.path].push_back(record);
  }
  if (!head.empty())
    id_length = head.begin()->second.id.size();
  else if (id_length == 0 && !recorded.empty())
    id_length = recorded.begin()->second.front().id.size();
  const std::string null_id(id_length == 0 ? 40 : id_length, '0');
  auto remove_line = [&](const std::string& path) { return fmt::format("0 {}\t{}", null_id, path) + '\0'; };

  std::string apply;
  std::string undo;
  std::vector<const std::string*> changed;
  for (const std::string& path : paths) {
    auto cur = current.find(path);
    const std::vector<IndexRecord>* now = cur == current.end() ? nullptr : &cur->second;
    std::string lines;
    if (auto snap = recorded.find(path); snap != recorded.end()) {
      if (now && *now == snap->second) continue;
      lines = remove_line(path);
      for (const IndexRecord& record : snap->second)
        if (!all_zero(record.mode)) lines += record_line(record);
    } else if (now && std::any_of(now->begin(), now->end(), [](const IndexRecord& r) { return r.stage != "0"; })) {
      continue;  // the user's conflict stays the user's
    } else if (auto in_head = head.find(path); in_head != head.end()) {
      if (now && now->front().mode == in_head->second.mode && now->front().id == in_head->second.id) continue;
      lines = fmt::format("{} {}\t{}", in_head->second.mode, in_head->second.id, path) + '\0';
    } else if (now) {
      lines = remove_line(path);
    } else {
      continue;
    }
    apply += lines;
    changed.push_back(&path);
    undo += remove_line(path);
    if (now)
      for (const IndexRecord& record : *now) undo += record_line(record);
  }
  if (apply.empty()) return {};

  std::string skip_list;
  std::string assume_list;
  for (const std::string* path : changed) {
    auto tag = tag_of.find(*path);
    if (tag == tag_of.end()) continue;
    if (tag->second == 'S' || tag->second == 's') skip_list += *path + '\0';
    if (tag->second >= 'a' && tag->second <= 'z') assume_list += *path + '\0';
  }

  TRY(journal_append_step(journal, records::step::Index{std::move(undo)}));
  TRY(run_git_piped_ok(git, top, {}, {}, {"update-index", "-z", "--index-info"}, std::move(apply)));
  // A bit that can't be set back leaves the entry right without it.
  if (!skip_list.empty())
    // Index flags only speed git up.
    (void)run_git_piped(git, top, {}, {}, {"update-index", "--skip-worktree", "-z", "--stdin"}, std::move(skip_list));
  if (!assume_list.empty())
    // Index flags only speed git up.
    (void)run_git_piped(git, top, {}, {}, {"update-index", "--assume-unchanged", "-z", "--stdin"},
                        std::move(assume_list));
  return {};
}

}  // namespace lumo::snapshot
