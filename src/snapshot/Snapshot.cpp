#include "snapshot/Snapshot.h"

#include "base/Text.h"
#include "platform/PathText.h"
#include "snapshot/RestoreClaim.h"
#include "workspace/GitInit.h"
#include "workspace/GitReaders.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <system_error>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

// Paths passed on a diff's command line at most; more, and the diff compares everything.
constexpr std::size_t kDiffPathLimit = 1000;

bool kept_mode(std::string_view mode) { return mode != "0" && mode != "000000" && mode != "160000"; }

// Removes the index's lock file when git left it over 60 seconds ago.
void remove_stale_lock(const fs::path& index) {
  fs::path lock = index;
  lock += ".lock";
  std::error_code ec;
  auto changed = fs::last_write_time(lock, ec);
  if (ec) return;
  if (std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - changed).count() > 60)
    fs::remove(lock, ec);
}

// The tree through the kept private index, or a new one built in a throw-away index.
Result<SnapshotTree> prepare_tree(const GitRunner& git, const fs::path& folder, const platform::EnvPairs& env,
                                  const RepoLocation& location) {
  RestoreClaim claim = claim_restore_slot(base::to_valid_utf8(location.git_dir.string()));
  remove_stale_temp_files(location.git_dir);
  const fs::path kept = private_index_path(location);

  auto sparse = run_git_piped(git, folder, {}, env, {"config", "--type=bool", "core.sparseCheckout"});
  if (sparse && sparse->status == 0 && git_output_text(sparse->stdout_bytes) == "true") {
    TempGitFile temp(new_temp_git_path(location.git_dir, kTempIndexPrefix));
    SeenMap seen;
    return update_snapshot_index(git, folder, location, env, temp.path(), ReuseIndex::No, BulkAdd::No, seen);
  }

  std::optional<SeenMap> read = read_seen_file(kept);
  std::error_code ec;
  if (read && fs::exists(kept, ec)) {
    SeenMap seen = *read;
    auto tree = update_snapshot_index(git, folder, location, env, kept, ReuseIndex::Yes, BulkAdd::No, seen);
    if (tree) {
      if (seen != *read) write_seen_file(kept, seen);
      return tree;
    }
    git.logger().line("[lumo] snapshot: starting the kept index again: " + tree.error().message());
  }
  remove_stale_lock(kept);
  TempGitFile temp(new_temp_git_path(location.git_dir, kTempIndexPrefix));
  SeenMap seen = read.value_or(SeenMap{});
  SnapshotTree tree =
      TRY(update_snapshot_index(git, folder, location, env, temp.path(), ReuseIndex::No, BulkAdd::Yes, seen));
  fs::remove(seen_file_path(kept), ec);
  // Deleted before the rename and written after it, so a Seen file never describes another index.
  fs::rename(temp.path(), kept, ec);
  if (!ec) write_seen_file(kept, seen);
  return tree;
}

Result<std::vector<IndexRecord>> read_records(const GitRunner& git, const fs::path& top, const platform::EnvPairs& env,
                                              const Argv& args, bool raw_diff) {
  std::string out = TRY(run_git_piped_ok(git, top, {}, env, args));
  const std::string text = base::to_valid_utf8(out);
  if (raw_diff) return staged_records(parse_raw_diff(text));
  std::vector<IndexRecord> records;
  for (std::string_view piece : base::split(text, '\0'))
    if (auto record = parse_index_record(piece)) records.push_back(std::move(*record));
  return records;
}

// Files git's status calls changed in the work tree although their content compares equal: in
// practice, line-ending edits.
std::vector<std::string> eol_edits(const GitRunner& git, const fs::path& folder) {
  auto status = workspace::git_status_entries(git, folder);
  if (!status || status->worktree_modified.empty()) return {};
  std::set<std::string> changed;
  workspace::GitArgv diff = {"-c", "diff.relative=false", "-c", "diff.orderFile=" + std::string(platform::null_device()),
                             "diff", "--no-ext-diff", "--no-textconv", "-z", "--name-only"};
  // Only the paths status named can be line-ending edits: a short list limits the diff to them.
  if (status->worktree_modified.size() <= kDiffPathLimit) {
    diff.push_back("--");
    for (const std::string& path : status->worktree_modified) diff.push_back(":(top,literal)" + path);
  }
  if (auto names = git.run_git_exact(folder, diff))
    for (std::string_view name : base::split(*names, '\0'))
      if (!name.empty()) changed.emplace(name);
  std::vector<std::string> edits;
  for (const std::string& path : status->worktree_modified)
    if (!changed.contains(path)) edits.push_back(path);
  return edits;
}

std::string trailer_paragraph(const std::string& scope, const SnapshotTree& tree, std::size_t unmerged,
                              std::size_t staged, const std::optional<std::string>& eol) {
  std::string text = "Lumo-Snapshot: exact";
  if (!scope.empty()) {
    text += "\nLumo-Snapshot-Scope: " +
            nlohmann::json(scope).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (!tree.filtered.empty()) text += "\nLumo-Snapshot-Filtered: " + std::to_string(tree.filtered.size());
  if (!tree.hands_off.empty()) text += "\nLumo-Snapshot-Hands-Off: " + std::to_string(tree.hands_off.size());
  if (unmerged > 0 || staged > 0)
    text += "\nLumo-Snapshot-Index: " + std::to_string(unmerged) + " " + std::to_string(staged);
  text += "\nLumo-Snapshot-Eol-Edits: " + eol.value_or("list");
  return text;
}

}  // namespace

std::vector<RawDiffEntry> parse_raw_diff(std::string_view output) {
  std::vector<RawDiffEntry> entries;
  std::vector<std::string_view> pieces = base::split(output, '\0');
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    std::string_view header = pieces[i];
    while (header.starts_with(':')) header.remove_prefix(1);
    std::vector<std::string_view> fields;
    for (std::string_view field : base::split(header, ' '))
      if (!field.empty()) fields.push_back(field);
    if (fields.size() != 5) continue;
    RawDiffEntry entry{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                       std::string(fields[3]), fields[4].empty() ? 'M' : fields[4][0], std::string(pieces[i + 1])};
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<IndexRecord> staged_records(const std::vector<RawDiffEntry>& entries) {
  std::vector<IndexRecord> records;
  for (const RawDiffEntry& e : entries)
    if (e.status != 'U') records.push_back({e.new_mode, e.new_id, "0", e.path});
  return records;
}

std::vector<std::string> kept_blob_ids(const std::vector<IndexRecord>& unmerged, const std::vector<IndexRecord>& staged) {
  std::set<std::string> ids;
  for (const auto* list : {&unmerged, &staged})
    for (const IndexRecord& r : *list)
      if (kept_mode(r.mode)) ids.insert(r.id);
  return {ids.begin(), ids.end()};
}

Result<WorktreeSnapshot> snapshot_worktree(const GitRunner& git, const fs::path& folder, std::string_view message,
                                           const platform::EnvPairs& env, Refresh refresh) {
  platform::EnvPairs commit_env = env;
  {
    workspace::CommitIdentity identity = workspace::git_identity(git, folder, env);
    for (auto& pair : workspace::app_commit_identity_env(identity.name.has_value(), identity.email.has_value()))
      commit_env.push_back(std::move(pair));
  }
  const RepoLocation location = TRY(locate_git_repo(git, folder, commit_env));
  SnapshotTree tree = refresh == Refresh::Yes ? TRY(fresh_snapshot_tree(git, folder, commit_env))
                                              : TRY(prepare_tree(git, folder, commit_env, location));

  const std::string parent = TRY(git.run_git(folder, {"rev-parse", "HEAD"}));
  const std::string& scope = location.prefix;
  const fs::path& top = location.top_level;
  const std::vector<IndexRecord> unmerged =
      TRY(read_records(git, top, commit_env, {"ls-files", "-z", "-u"}, false));
  const std::vector<IndexRecord> staged = TRY(read_records(
      git, top, commit_env, {"diff-index", "--cached", "--no-renames", "--raw", "-z", "HEAD"}, true));
  const std::vector<std::string> eol = eol_edits(git, folder);
  const std::optional<std::string> eol_value = eol_edits_value(eol);

  const std::string trailers = trailer_paragraph(scope, tree, unmerged.size(), staged.size(), eol_value);
  std::vector<std::pair<std::string, std::string>> lists;
  if (!tree.filtered.empty()) lists.emplace_back("filtered", pairs_blob(tree.filtered));
  if (!tree.hands_off.empty()) lists.emplace_back("hands-off", pairs_blob(tree.hands_off));
  if (!unmerged.empty()) lists.emplace_back("unmerged", records_blob(unmerged));
  if (!staged.empty()) lists.emplace_back("staged", records_blob(staged));
  if (!eol_value) lists.emplace_back("eol", paths_blob(eol));

  std::optional<std::string> lists_commit;
  if (!lists.empty()) {
    std::string tree_input;
    for (const auto& [name, bytes] : lists) {
      GitRunOutput out = TRY(run_git_piped(git, folder, {}, commit_env, {"hash-object", "-w", "--stdin"}, bytes));
      if (out.status != 0) return Error(std::move(out.stderr_text));
      tree_input += "100644 blob " + git_output_text(out.stdout_bytes) + "\t" + name + "\n";
    }
    for (const std::string& id : kept_blob_ids(unmerged, staged)) tree_input += "100644 blob " + id + "\tblob-" + id + "\n";
    const std::string lists_tree =
        git_output_text(TRY(run_git_piped_ok(git, folder, {}, commit_env, {"mktree", "--missing"}, tree_input)));
    platform::EnvPairs dated = commit_env;
    dated.emplace_back("GIT_AUTHOR_DATE", std::string(kListsCommitDate));
    dated.emplace_back("GIT_COMMITTER_DATE", std::string(kListsCommitDate));
    lists_commit = git_output_text(TRY(run_git_piped_ok(
        git, folder, {}, dated, {"commit-tree", lists_tree, "-m", std::string(kListsCommitMessage)})));
  }

  Argv commit_args = {"commit-tree", tree.tree, "-p", parent};
  if (lists_commit) {
    commit_args.push_back("-p");
    commit_args.push_back(*lists_commit);
  }
  commit_args.insert(commit_args.end(), {"-m", std::string(message), "-m", trailers});
  WorktreeSnapshot result;
  result.commit = git_output_text(TRY(run_git_piped_ok(git, folder, {}, commit_env, commit_args)));
  result.tree = std::move(tree.tree);
  result.filtered = std::move(tree.filtered);
  result.hands_off = std::move(tree.hands_off);
  result.exact_prints = std::move(tree.exact_prints);
  return result;
}

}  // namespace lumo::snapshot
