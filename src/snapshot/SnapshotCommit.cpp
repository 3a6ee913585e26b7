/*
 * Reads a snapshot commit back and builds the texts its lists are stored as. Reading starts from
 * the commit's raw text, which snapshot_commit_text asks git for and then remembers by folder and
 * commit. The trailers in that text tell which lists exist, and the ones needed are fetched as
 * blobs from the tree of the commit's second parent. The blob builders at the end and the list
 * parsers are two sides of one NUL-separated layout, so a change to one needs the same change in
 * the other.
 */
#include "snapshot/SnapshotCommit.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

// Compared with a whole line. The keys below are prefixes that include the space after the colon,
// so a value starts right after its key.
constexpr std::string_view kExactLine = "Lumo-Snapshot: exact";
constexpr std::string_view kScopeKey = "Lumo-Snapshot-Scope: ";
constexpr std::string_view kFilteredKey = "Lumo-Snapshot-Filtered: ";
constexpr std::string_view kHandsOffKey = "Lumo-Snapshot-Hands-Off: ";
constexpr std::string_view kIndexKey = "Lumo-Snapshot-Index: ";
constexpr std::string_view kEolKey = "Lumo-Snapshot-Eol-Edits: ";

// The message's lines, split at "\n" only; none when the text has no blank line after the headers.
std::optional<std::vector<std::string_view>> message_lines(std::string_view commit_text) {
  std::size_t blank = commit_text.find("\n\n");
  if (blank == std::string_view::npos) return std::nullopt;
  return base::split(commit_text.substr(blank + 2), '\n');
}

std::vector<std::string_view> nul_pieces(std::string_view text) { return base::split(text, '\0'); }

// Pieces that don't parse as a record are skipped, such as an empty one after the last NUL.
std::vector<IndexRecord> parse_records(std::string_view list) {
  std::vector<IndexRecord> records;
  for (std::string_view piece : nul_pieces(list))
    if (auto record = parse_index_record(piece)) records.push_back(std::move(*record));
  return records;
}

}  // namespace

// Never fails: text without a message, or a scope that isn't a JSON string, just leaves the
// defaults. The exact line counts wherever it stands in the message, but only the first scope line
// is looked at.
SnapshotScope parse_snapshot_scope(std::string_view commit_text) {
  SnapshotScope result;
  auto lines = message_lines(commit_text);
  if (!lines) return result;
  for (std::string_view line : *lines)
    if (base::trim_end(line) == kExactLine) result.exact = true;
  for (std::string_view line : *lines) {
    if (!line.starts_with(kScopeKey)) continue;
    auto value = base::parse_json(line.substr(kScopeKey.size()));
    if (value && value->is_string()) result.scope = value->get<std::string>();
    break;
  }
  return result;
}

// The option check comes before the lookup and before git sees the id. A failed read returns
// before anything is remembered, so a later call asks git again.
Result<std::string> snapshot_commit_text(const GitRunner& git, const fs::path& folder, std::string_view commit) {
  TRY(workspace::check_not_option(commit));
  if (auto known = remembered_commit_text(folder, commit)) return std::move(*known);
  std::string text = TRY(git.run_git_exact(folder, workspace::GitArgs({"cat-file", "commit"}).revision(commit)));
  remember_commit_text(folder, commit, text);
  return text;
}

std::optional<std::string> commit_header(std::string_view commit_text, std::string_view key) {
  // Cutting at the first blank line keeps a message line such as "parent of all" from passing for
  // a header. Without a blank line the whole text counts as headers.
  std::string_view headers = commit_text.substr(0, commit_text.find("\n\n"));
  for (std::string_view line : base::split(headers, '\n')) {
    // The space after the key must match too, so "tree" doesn't find a longer key that begins with
    // it. A merge has several "parent" lines, and the first one wins.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
      return std::string(base::trim(line.substr(key.size() + 1)));
  }
  return std::nullopt;
}

bool read_snapshot_scope(const GitRunner& git, const fs::path& folder, std::string_view commit) {
  auto text = snapshot_commit_text(git, folder, commit);
  return text && parse_snapshot_scope(*text).exact;
}

// Gives the narrower of the two folders when one contains the other. Scope "src/app/" with prefix
// "src/" gives "src/app/"; scope "src/" with prefix "src/app/" gives "src/app/" as well; "docs/"
// with "src/" is an error. A commit without a scope counts as the top, so any prefix fits. The
// closing slash matters: without it "src" would also match "src2/".
Result<std::string> describe_snapshot(std::string_view prefix, std::string_view commit_text) {
  const std::string scope = parse_snapshot_scope(commit_text).scope.value_or("");
  if (std::string_view(scope).starts_with(prefix)) return scope;
  if (prefix.starts_with(scope)) return std::string(prefix);
  return Error("that snapshot is of " + scope + ", not of this folder");
}

Result<SnapshotLists> read_snapshot_trailers(const GitRunner& git, const fs::path& folder, std::string_view commit) {
  std::string text = TRY(snapshot_commit_text(git, folder, commit));
  return parse_snapshot_trailers(git, folder, commit, text);
}

// Takes text the caller has already read. A missing trailer leaves its list empty without running
// git, but a list that is announced and can't be read fails the whole call, so that a caller never
// takes a partial answer for a full one.
Result<SnapshotLists> parse_snapshot_trailers(const GitRunner& git, const fs::path& folder, std::string_view commit,
                                              std::string_view commit_text) {
  SnapshotLists lists;
  auto lines = message_lines(commit_text);
  if (!lines) return lists;
  auto has = [&](std::string_view key) {
    for (std::string_view line : *lines)
      if (line.starts_with(key)) return true;
    return false;
  };
  if (has(kFilteredKey)) lists.filtered = parse_list_pairs(TRY(read_snapshot_list(git, folder, commit, "filtered")));
  if (has(kHandsOffKey)) lists.hands_off = parse_list_pairs(TRY(read_snapshot_list(git, folder, commit, "hands-off")));
  for (std::string_view line : *lines) {
    if (!line.starts_with(kIndexKey)) continue;
    // The value is two counts, unmerged then staged, and each is only compared with "0". "2 0"
    // reads the unmerged list alone; "3" with no second count is taken as "3 0".
    std::string_view rest = line.substr(kIndexKey.size());
    std::size_t blank = rest.find(' ');
    std::string_view unmerged = base::trim(rest.substr(0, blank));
    std::string_view staged = blank == std::string_view::npos ? "0" : base::trim(rest.substr(blank + 1));
    if (unmerged != "0") lists.unmerged = parse_records(TRY(read_snapshot_list(git, folder, commit, "unmerged")));
    if (staged != "0") lists.staged = parse_records(TRY(read_snapshot_list(git, folder, commit, "staged")));
    break;
  }
  return lists;
}

Result<std::string> read_snapshot_list(const GitRunner& git, const fs::path& folder, std::string_view commit,
                                       std::string_view name) {
  // "^2:" names a path in the tree of the second parent, the lists commit.
  auto bytes = git.run_git_bytes(folder, {"cat-file", "blob", std::string(commit) + "^2:" + std::string(name)});
  if (!bytes)
    return bytes.error().with_message("that snapshot's list of " + std::string(name) + " files is gone (" +
                                      bytes.error().message() + ")");
  return base::to_valid_utf8(*bytes);
}

std::map<std::string, std::string> parse_list_pairs(std::string_view list) {
  std::map<std::string, std::string> pairs;
  std::vector<std::string_view> pieces = nul_pieces(list);
  // The value comes first and the path second. The bound drops a last piece with no partner,
  // including the empty one after the final NUL.
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) pairs[std::string(pieces[i + 1])] = std::string(pieces[i]);
  return pairs;
}

// Only the part before the first tab is split at spaces, so a path may hold spaces or further
// tabs. "100644 abc 2\ta b.txt" gives stage "2" and path "a b.txt". Fields past the third are
// ignored.
std::optional<IndexRecord> parse_index_record(std::string_view piece) {
  std::size_t tab = piece.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  for (std::string_view field : base::split(piece.substr(0, tab), ' '))
    if (!field.empty()) fields.push_back(field);
  if (fields.size() < 3) return std::nullopt;
  return IndexRecord{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                     std::string(piece.substr(tab + 1))};
}

std::optional<std::vector<std::string>> read_snapshot_commit(const GitRunner& git, const fs::path& folder,
                                                             std::string_view commit) {
  auto text = snapshot_commit_text(git, folder, commit);
  if (!text) return std::nullopt;
  for (std::string_view line : base::split(*text, '\n')) {
    if (!line.starts_with(kEolKey)) continue;
    std::string_view value = base::trim_end(line.substr(kEolKey.size()));
    std::vector<std::string> paths;
    // The bare word can't be mistaken for an inline value, which is a JSON array and starts with
    // "[".
    if (value == "list") {
      auto bytes = git.run_git_bytes(folder, {"cat-file", "blob", std::string(commit) + "^2:eol"});
      if (!bytes) return std::nullopt;
      // Kept in a variable because the pieces are views into it and must not outlive it.
      const std::string decoded = base::to_valid_utf8(*bytes);
      for (std::string_view piece : nul_pieces(decoded))
        if (!piece.empty()) paths.emplace_back(piece);
      return paths;
    }
    auto parsed = base::parse_json(value);
    if (!parsed) return std::nullopt;
    const nlohmann::ordered_json& json = *parsed;
    if (!json.is_array()) return std::nullopt;
    for (const auto& item : json) {
      // One item that isn't a string discards the whole answer, while an empty array gives an
      // empty list rather than none.
      if (!item.is_string()) return std::nullopt;
      paths.push_back(item.get<std::string>());
    }
    return paths;
  }
  return std::nullopt;
}

std::optional<std::string> describe_inexact_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  if (paths.size() == 1) return paths[0] + " can't be put back exactly, so Lumo left it as it is";
  std::string text;
  // At most five paths are named: seven give five names "and 2 more".
  const std::size_t named = std::min<std::size_t>(paths.size(), 5);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) text += ", ";
    text += paths[i];
  }
  if (paths.size() > 5) text += " and " + std::to_string(paths.size() - 5) + " more";
  return text + " can't be put back exactly, so Lumo left them as they are";
}

void delete_spotlight_root_ref(const GitRunner& git, const fs::path& folder, const fs::path& state_file) {
  // Best effort: the ref may be gone already.
  (void)git.run_git(folder, {"update-ref", "-d", std::string(kSpotlightRootRef)});
  std::error_code ec;
  // Runs whether or not git deleted the ref; the error code keeps a failed removal from throwing.
  fs::remove(state_file, ec);
}

// None means the value is too long for a trailer and belongs in the "eol" list (paths_blob).
// Exactly 4096 bytes still fit, and no paths give "[]".
std::optional<std::string> eol_edits_value(const std::vector<std::string>& paths) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& path : paths) array.push_back(path);
  // Without an indent, and with line breaks in paths escaped, the JSON stays on the single line a
  // trailer needs. Invalid UTF-8 is replaced, since dump would throw on it by default.
  std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kEolEditsTrailerLimit) return std::nullopt;
  return text;
}

// Value before path, as parse_list_pairs expects. The map's order makes equal pairs give equal
// bytes, and so the same blob id in git.
std::string pairs_blob(const std::map<std::string, std::string>& pairs) {
  std::string blob;
  for (const auto& [path, value] : pairs) {
    blob += value;
    blob.push_back('\0');
    blob += path;
    blob.push_back('\0');
  }
  return blob;
}

// Writes what parse_index_record takes apart, in the order given. The NUL ending lets a path hold
// a line break.
std::string records_blob(const std::vector<IndexRecord>& records) {
  std::string blob;
  for (const IndexRecord& r : records) {
    blob += r.mode + " " + r.id + " " + r.stage + "\t" + r.path;
    blob.push_back('\0');
  }
  return blob;
}

std::string paths_blob(const std::vector<std::string>& paths) {
  std::string blob;
  for (const std::string& path : paths) {
    blob += path;
    blob.push_back('\0');
  }
  return blob;
}

}  // namespace lumo::snapshot
