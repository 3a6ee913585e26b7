#include "snapshot/Snapshot.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "platform/Environment.h"
#include "platform/PathText.h"
#include "snapshot/RestoreClaim.h"
#include "snapshot/detail/KeptIndexState.h"
#include "snapshot/detail/RepoFacts.h"
#include "workspace/GitArgs.h"
#include "workspace/GitInit.h"
#include "workspace/GitReaders.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace lumo::snapshot {

namespace fs = std::filesystem;
using detail::RepoFacts;

namespace {

// Paths passed on a diff's command line at most; more, and the diff compares everything.
constexpr std::size_t kDiffPathLimit = 1000;

bool non_blank_value(const platform::EnvPairs& env, std::string_view name) {
  for (const auto& [key, value] : env)
    if (key == name) return !base::is_blank(value);
  return false;
}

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

// A branch without a commit yet ("git init" and nothing committed) leaves the snapshot no HEAD to
// stand on; git's own words for it ("Not a valid object name HEAD") would reach the user as they are.
Result<void> require_head_commit(const GitRunner& git, const fs::path& folder,
                                 const platform::EnvPairs& env) {
  const GitRunOutput head =
      TRY(run_git_piped(git, folder, {}, env, {"rev-parse", "--verify", "--quiet", "HEAD"}));
  if (head.status == 0) return {};
  return Error(
      "the repository has no commit yet: snapshots start from the first commit, so turns after it can be "
      "undone");
}

// Variables of the caller's that could point git at other settings or another repository; with
// any of them the facts are asked one at a time, as before.
bool moves_git(const platform::EnvPairs& env) {
  for (const auto& [name, value] : env)
    if (name.starts_with("GIT_CONFIG") || name == "GIT_DIR" || name == "GIT_COMMON_DIR" || name == "GIT_WORK_TREE" ||
        name == "HOME" || name == "XDG_CONFIG_HOME" || name == "GIT_CEILING_DIRECTORIES" || name == "GIT_INDEX_FILE")
      return true;
  return false;
}

// A setting's truth as git reads a boolean: a key without a value is true; none for text git
// would refuse.
std::optional<bool> config_bool(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string text = base::ascii_lower(*value);
  if (text.empty() || text == "false" || text == "no" || text == "off") return false;
  if (text == "true" || text == "yes" || text == "on") return true;
  if (auto number = base::parse_decimal_digits(text)) return *number != 0;
  return std::nullopt;
}

std::string empty_tree_id(std::string_view object_format) {
  if (object_format == "sha256") return "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321";
  return "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
}

// None when git answers otherwise than expected (no repository, no HEAD yet, an object format
// this code doesn't know): the snapshot then asks as it always did, for the same errors. Facts
// kept from an earlier snapshot of the folder stand in for the two git runs while every file
// they came from is unchanged (`*kept` tells which).
std::optional<RepoFacts> read_repo_facts(const GitRunner& git, const fs::path& folder, const platform::EnvPairs& env,
                                         bool may_keep, bool* kept) {
  *kept = false;
  if (moves_git(env)) return std::nullopt;
  if (may_keep)
    if (std::optional<RepoFacts> facts = detail::remembered_repo_facts(folder, env)) {
      *kept = true;
      return facts;
    }
  // Stamped before git reads anything, so that a change made meanwhile shows next time.
  std::optional<detail::FactsWatch> watch = detail::watch_repo_facts(folder, env);
  auto located = run_git_piped(git, folder, {}, env,
                               {"rev-parse", "--absolute-git-dir", "--show-toplevel", "--show-prefix",
                                "--show-object-format", "--verify", "HEAD"});
  if (!located || located->status != 0) return std::nullopt;
  const std::string text = base::to_valid_utf8(located->stdout_bytes);
  std::vector<std::string_view> lines = base::split(text, '\n');
  if (lines.size() != 6 || !lines[5].empty() || lines[0].empty() || lines[1].empty()) return std::nullopt;
  if (lines[3] != "sha1" && lines[3] != "sha256") return std::nullopt;
  RepoFacts facts;
  facts.location.git_dir = std::string(lines[0]);
  facts.location.top_level = std::string(lines[1]);
  facts.location.prefix = std::string(lines[2]);
  facts.known.empty_tree = empty_tree_id(lines[3]);
  facts.head = std::string(lines[4]);

  // Every setting with the file it came from: the files are what kept facts are checked against.
  auto settings = run_git_piped(git, folder, {}, env, {"config", "-z", "--show-origin", "--list"});
  if (!settings || settings->status != 0) return std::nullopt;
  std::map<std::string, std::optional<std::string>> values;  // the last value of each
  std::vector<std::string> files;
  std::vector<detail::ConfigInclude> includes;
  const std::vector<std::string_view> records = base::split(settings->stdout_bytes, '\0');
  for (std::size_t i = 0; i + 1 < records.size(); i += 2) {
    const std::string_view origin = records[i];
    const std::string_view record = records[i + 1];
    const std::size_t nl = record.find('\n');
    const std::string key(record.substr(0, nl));
    std::optional<std::string> value =
        nl == std::string_view::npos ? std::nullopt : std::optional<std::string>(record.substr(nl + 1));
    std::string file;
    if (origin.starts_with("file:")) {
      file = std::string(origin.substr(5));
      if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    } else if (!origin.starts_with("command line:")) {
      watch.reset();  // settings from somewhere no stamp can follow
    }
    if (key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path"))) {
      detail::ConfigInclude include;
      include.origin = file;
      if (key != "include.path") include.condition = key.substr(10, key.size() - 10 - 5);
      include.target = value.value_or("");
      includes.push_back(std::move(include));
    }
    values[key] = std::move(value);
  }
  auto set = [&values](const char* key) {
    auto it = values.find(key);
    return it != values.end() && it->second && !base::trim(base::to_valid_utf8(*it->second)).empty();
  };
  facts.name_set = set("user.name");
  facts.email_set = set("user.email");
  if (auto it = values.find("core.sparsecheckout"); it != values.end()) facts.sparse = config_bool(it->second).value_or(false);
  if (auto it = values.find("core.attributesfile"); it != values.end()) facts.known.attributes_file = it->second.value_or("");
  if (auto it = values.find("core.excludesfile"); it != values.end()) facts.known.excludes_file = it->second.value_or("");
  auto autocrlf = values.find("core.autocrlf");
  facts.plain_compare =
      !values.contains("diff.ignoresubmodules") &&
      (autocrlf == values.end() || config_bool(autocrlf->second) == std::optional<bool>(false));
  if (watch) detail::remember_repo_facts(folder, std::move(*watch), facts, files, includes);
  return facts;
}

// The tree through the kept private index, or a new one built in a throw-away index.
Result<SnapshotTree> prepare_tree(const GitRunner& git, const fs::path& folder, const platform::EnvPairs& env,
                                  const RepoLocation& location, const RepoFacts* facts,
                                  std::string_view read_ahead_for, workspace::WorkTreeChangeSource* tree_changes) {
  const KnownSettings* known = facts ? &facts->known : nullptr;
  RestoreClaim claim = claim_restore_slot(base::path_text(location.git_dir));
  remove_stale_temp_files(location.git_dir);
  const fs::path kept = private_index_path(location);

  bool sparse = false;
  if (facts) {
    sparse = facts->sparse;
  } else {
    auto read = run_git_piped(git, folder, {}, env, {"config", "--type=bool", "core.sparseCheckout"});
    sparse = read && read->status == 0 && git_output_text(read->stdout_bytes) == "true";
  }
  if (sparse) {
    TempGitFile temp(new_temp_git_path(location.git_dir, kTempIndexPrefix));
    SeenMap seen;
    return update_snapshot_index(git, folder, location, env, temp.path(), ReuseIndex::No, BulkAdd::No, seen, known);
  }

  std::optional<SeenMap> read = read_seen_file(kept);
  std::error_code ec;
  if (read && fs::exists(kept, ec)) {
    SeenMap seen = *read;
    // Held by the caller before this update (the claim came back empty), the repository stays
    // held while its restore runs: the tree may be written beside it.
    auto tree = update_snapshot_index(git, folder, location, env, kept, ReuseIndex::Yes, BulkAdd::No, seen, known,
                                      read_ahead_for, claim.empty() ? TreeBeside::Yes : TreeBeside::No, tree_changes);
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
      TRY(update_snapshot_index(git, folder, location, env, temp.path(), ReuseIndex::No, BulkAdd::Yes, seen, known));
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
std::vector<std::string> eol_edits(const GitRunner& runner, const fs::path& folder) {
  // The status and the diff of the user's own index only look.
  const GitRunner git = runner.read_only();
  // Only files git tracks can be such edits: untracked ones are not listed.
  auto output = git.run_git_bytes(folder, {"-c", "diff.orderFile=" + std::string(platform::null_device()), "status",
                                           "--porcelain", "-z", "-uno"});
  if (!output) return {};
  const workspace::StatusPaths status_paths = workspace::parse_status_entries(*output);
  const workspace::StatusPaths* status = &status_paths;
  if (status->worktree_modified.empty()) return {};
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

// Where the user's index differs from HEAD: git's raw differences, and its unmerged entries
// (read only when the differences show some, as "U"). The answer depends on nothing but the
// index's content and HEAD, so an index that ends in the checksum it had last time, against the
// same HEAD, gives last time's answer without a git run.
Result<detail::UserIndexState> user_index_differences(const GitRunner& git, const fs::path& top,
                                                      const platform::EnvPairs& env, const RepoLocation& location,
                                                      const std::string& head) {
  // An index named by the process's own variable isn't the one the checksum is read from.
  const bool cached = !platform::env_value("GIT_INDEX_FILE");
  const fs::path index = location.git_dir / "index";
  const std::size_t hash_bytes = head.size() / 2;
  std::optional<std::string> before = cached ? detail::index_checksum(index, hash_bytes) : std::nullopt;
  if (before)
    if (auto state = detail::read_user_index_state(location.git_dir);
        state && state->checksum == *before && state->head == head)
      return std::move(*state);
  detail::UserIndexState state;
  state.head = head;
  state.changes = TRY(run_git_piped_ok(git, top, {}, env, {"diff-index", "--cached", "--no-renames", "--raw", "-z", "HEAD"}));
  bool conflicts = false;
  for (const RawDiffEntry& e : parse_raw_diff(base::to_valid_utf8(state.changes))) conflicts = conflicts || e.status == 'U';
  if (conflicts)
    state.unmerged = TRY(run_git_piped_ok(git, top, {}, env, {"ls-files", "-z", "-u"}));
  // Kept only when the index stayed the same through the runs.
  if (before && detail::index_checksum(index, hash_bytes) == before) {
    state.checksum = *before;
    detail::write_user_index_state(location.git_dir, state);
  }
  return state;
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

namespace {

Argv commit_tree_args(const std::string& tree, const std::string& parent, const std::optional<std::string>& lists_commit,
                      std::string_view message, const std::string& trailers) {
  Argv args = {"commit-tree", tree, "-p", parent};
  if (lists_commit) {
    args.push_back("-p");
    args.push_back(*lists_commit);
  }
  args.insert(args.end(), {"-m", std::string(message), "-m", trailers});
  return args;
}

// The snapshot commit written beside the tree's update when the kept index's last update found
// nothing changed and nothing else goes into the commit: the kept tree on HEAD, without lists. It
// is taken only when the commit the snapshot then asks for is the very same one (tree, parents,
// message and trailers); otherwise nothing refers to it and git's garbage collection removes it.
class EarlyCommit {
 public:
  EarlyCommit(const GitRunner& git, const fs::path& folder, const platform::EnvPairs& env, Argv args)
      : m_args(std::move(args)) {
    try {
      m_thread = base::spawn_named(
          "snapshot-commit",
          [this, &git, folder, env] { m_result.emplace(run_git_piped_ok(git, folder, {}, env, m_args)); },
          git.logger());
    } catch (const std::system_error&) {
      // No thread: the snapshot writes its commit itself.
    }
  }
  EarlyCommit(const EarlyCommit&) = delete;
  EarlyCommit& operator=(const EarlyCommit&) = delete;
  ~EarlyCommit() {
    if (m_thread.joinable()) m_thread.join();
  }

  // The commit, when it was written with `args`.
  std::optional<std::string> take(const Argv& args) {
    if (m_thread.joinable()) m_thread.join();
    if (args != m_args || !m_result || !*m_result) return std::nullopt;
    return git_output_text(**m_result);
  }

 private:
  Argv m_args;
  std::optional<Result<std::string>> m_result;
  std::thread m_thread;
};

// The lists commit, when there are lists: each list stored as a blob, a tree of them and of the
// user's index's blobs, and a parentless commit of that tree with fixed dates.
Result<std::optional<std::string>> write_lists_commit(const GitRunner& git, const fs::path& folder,
                                                      const platform::EnvPairs& commit_env,
                                                      const std::vector<std::pair<std::string, std::string>>& lists,
                                                      const std::vector<IndexRecord>& unmerged,
                                                      const std::vector<IndexRecord>& staged) {
  if (lists.empty()) return std::optional<std::string>();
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
  return std::optional<std::string>(git_output_text(
      TRY(run_git_piped_ok(git, folder, {}, dated, {"commit-tree", lists_tree, "-m", std::string(kListsCommitMessage)}))));
}

// Whether a snapshot ends with its commits written, being written beside what the caller does
// next (for a restore, which needs the commit only once its files are back), or with the tree
// alone.
enum class Commits { Write, Beside, TreeOnly };

Result<WorktreeSnapshot> take_snapshot(const GitRunner& git, const fs::path& folder, std::string_view message,
                                       const platform::EnvPairs& env, Refresh refresh, bool may_keep,
                                       std::string_view read_ahead_for, Commits commits = Commits::Write,
                                       workspace::WorkTreeChangeSource* tree_changes = nullptr) {
  bool kept = false;
  std::optional<RepoFacts> facts = read_repo_facts(git, folder, env, may_keep, &kept);
  platform::EnvPairs commit_env = env;
  if (facts) {
    const bool name = non_blank_value(env, "GIT_AUTHOR_NAME") || facts->name_set;
    const bool email = non_blank_value(env, "GIT_AUTHOR_EMAIL") || facts->email_set;
    for (auto& pair : workspace::app_commit_identity_env(name, email)) commit_env.push_back(std::move(pair));
  } else {
    workspace::CommitIdentity identity = workspace::git_identity(git, folder, env);
    for (auto& pair : workspace::app_commit_identity_env(identity.name.has_value(), identity.email.has_value()))
      commit_env.push_back(std::move(pair));
  }
  const RepoLocation location = facts ? facts->location : TRY(locate_git_repo(git, folder, commit_env));
  const fs::path& top = location.top_level;
  // Facts are read only where HEAD names a commit.
  if (!facts) TRY(require_head_commit(git, folder, commit_env));

  // The user's index first: where it differs from HEAD tells the tree's update which paths of
  // it to look at for attributes.
  std::vector<IndexRecord> unmerged;
  std::vector<IndexRecord> staged;
  if (facts) {
    const detail::UserIndexState read = TRY(user_index_differences(git, top, commit_env, location, facts->head));
    staged = staged_records(parse_raw_diff(base::to_valid_utf8(read.changes)));
    const std::string unmerged_text = base::to_valid_utf8(read.unmerged);
    for (std::string_view piece : base::split(unmerged_text, '\0'))
      if (auto record = parse_index_record(piece)) unmerged.push_back(std::move(*record));
    for (const auto* list : {&staged, &unmerged})
      for (const IndexRecord& r : *list) facts->known.user_index_paths.push_back(r.path);
  }

  std::optional<EarlyCommit> early;
  if (commits == Commits::Write && facts && refresh == Refresh::No && !facts->sparse && facts->plain_compare && location.prefix.empty() &&
      unmerged.empty() && staged.empty())
    if (auto state = detail::read_kept_index_state(private_index_path(location)); state && state->unchanged)
      early.emplace(git, folder, commit_env,
                    commit_tree_args(state->tree, facts->head, std::nullopt, message,
                                     trailer_paragraph("", SnapshotTree{}, 0, 0, eol_edits_value({}))));

  SnapshotTree tree = refresh == Refresh::Yes ? TRY(fresh_snapshot_tree(git, folder, commit_env))
                                              : TRY(prepare_tree(git, folder, commit_env, location,
                                                                 facts ? &*facts : nullptr, read_ahead_for, tree_changes));
  // Kept facts whose HEAD git's status contradicts are dropped, with the record of the user's
  // index read against that HEAD, and the snapshot starts again from git's answers.
  if (kept && tree.head_seen && *tree.head_seen != facts->head) {
    detail::forget_repo_facts(folder);
    detail::remove_user_index_state(location.git_dir);
    git.logger().line("[lumo] snapshot: HEAD moved unseen; reading the repository again");
    return take_snapshot(git, folder, message, env, refresh, false, read_ahead_for, commits, tree_changes);
  }

  const std::string parent = facts ? facts->head : TRY(git.run_git(folder, {"rev-parse", "HEAD"}));
  // Only a commit written beside the caller waits for a tree still being written.
  if (tree.pending_tree && commits != Commits::Beside) {
    tree.tree = TRY(tree.pending_tree->take());
    tree.pending_tree.reset();
  }
  if (commits == Commits::TreeOnly) {
    // What the commits would add (the parent, the user's index, the line-ending edits) says
    // nothing about the files, and nothing will refer to them.
    WorktreeSnapshot result;
    result.tree = std::move(tree.tree);
    result.head = parent;
    result.filtered = std::move(tree.filtered);
    result.hands_off = std::move(tree.hands_off);
    result.exact_prints = std::move(tree.exact_prints);
    return result;
  }
  const std::string& scope = location.prefix;
  if (!facts) {
    unmerged = TRY(read_records(git, top, commit_env, {"ls-files", "-z", "-u"}, false));
    staged = TRY(read_records(git, top, commit_env, {"diff-index", "--cached", "--no-renames", "--raw", "-z", "HEAD"},
                              true));
  }
  // Without any attribute or line-ending setting nothing converts a file on its way in, so
  // status and diff name the same files: there are no line-ending edits to look for.
  const bool plain = facts && facts->plain_compare && !tree.attributes;
  const std::vector<std::string> eol = plain ? std::vector<std::string>{} : eol_edits(git, folder);
  const std::optional<std::string> eol_value = eol_edits_value(eol);

  const std::string trailers = trailer_paragraph(scope, tree, unmerged.size(), staged.size(), eol_value);
  std::vector<std::pair<std::string, std::string>> lists;
  if (!tree.filtered.empty()) lists.emplace_back("filtered", pairs_blob(tree.filtered));
  if (!tree.hands_off.empty()) lists.emplace_back("hands-off", pairs_blob(tree.hands_off));
  if (!unmerged.empty()) lists.emplace_back("unmerged", records_blob(unmerged));
  if (!staged.empty()) lists.emplace_back("staged", records_blob(staged));
  if (!eol_value) lists.emplace_back("eol", paths_blob(eol));

  WorktreeSnapshot result;
  if (commits == Commits::Beside) {
    result.pending_commit = PendingObject::start(
        [&git, folder, commit_env, lists = std::move(lists), unmerged = std::move(unmerged), staged = std::move(staged),
         written_tree = tree.tree, pending_tree = tree.pending_tree, parent, message = std::string(message),
         trailers]() -> Result<std::string> {
          const std::string tree_id = pending_tree ? TRY(pending_tree->take()) : written_tree;
          const std::optional<std::string> lists_commit =
              TRY(write_lists_commit(git, folder, commit_env, lists, unmerged, staged));
          return git_output_text(TRY(run_git_piped_ok(
              git, folder, {}, commit_env, commit_tree_args(tree_id, parent, lists_commit, message, trailers))));
        },
        git.logger());
  } else {
    const std::optional<std::string> lists_commit =
        TRY(write_lists_commit(git, folder, commit_env, lists, unmerged, staged));
    const Argv commit_args = commit_tree_args(tree.tree, parent, lists_commit, message, trailers);
    if (std::optional<std::string> written = early ? early->take(commit_args) : std::nullopt)
      result.commit = std::move(*written);
    else
      result.commit = git_output_text(TRY(run_git_piped_ok(git, folder, {}, commit_env, commit_args)));
  }
  result.tree = std::move(tree.tree);
  result.pending_tree = std::move(tree.pending_tree);
  result.head = parent;
  result.filtered = std::move(tree.filtered);
  result.hands_off = std::move(tree.hands_off);
  result.exact_prints = std::move(tree.exact_prints);
  result.read_ahead = std::move(tree.read_ahead);
  return result;
}

}  // namespace

Result<WorktreeSnapshot> snapshot_worktree(const GitRunner& git, const fs::path& folder, std::string_view message,
                                           const platform::EnvPairs& env, Refresh refresh,
                                           workspace::WorkTreeChangeSource* tree_changes) {
  return take_snapshot(git, folder, message, env, refresh, true, {}, Commits::Write, tree_changes);
}

bool snapshot_facts_kept(const fs::path& folder, const platform::EnvPairs& env) {
  return !moves_git(env) && detail::remembered_repo_facts(folder, env).has_value();
}

Result<WorktreeSnapshot> snapshot_worktree_tree(const GitRunner& git, const fs::path& folder,
                                                const platform::EnvPairs& env, workspace::WorkTreeChangeSource* tree_changes) {
  return take_snapshot(git, folder, {}, env, Refresh::No, true, {}, Commits::TreeOnly, tree_changes);
}

Result<WorktreeSnapshot> snapshot_before_restore(const GitRunner& git, const fs::path& folder,
                                                 std::string_view message, const platform::EnvPairs& env,
                                                 std::string_view restoring_to,
                                                 workspace::WorkTreeChangeSource* tree_changes) {
  // The text of the commit the restore goes to is read while the present files are: the restore
  // asks for it first, and the repository's holder keeps it (remember_commit_text).
  std::optional<std::string> target_text;
  std::thread reading;
  if (is_full_object_id(restoring_to)) {
    try {
      reading = base::spawn_named(
          "restore-target",
          [&git, &folder, &target_text, commit = std::string(restoring_to)] {
            if (auto text = git.run_git_exact(folder, workspace::GitArgs({"cat-file", "commit"}).revision(commit)))
              target_text = std::move(*text);
          },
          git.logger());
    } catch (const std::system_error&) {
      // No thread: the restore reads it itself.
    }
  }
  auto taken = take_snapshot(git, folder, message, env, Refresh::No, true, restoring_to, Commits::Beside, tree_changes);
  if (reading.joinable()) reading.join();
  if (target_text) remember_commit_text(folder, restoring_to, *target_text);
  return taken;
}

}  // namespace lumo::snapshot
