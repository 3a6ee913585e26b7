// The readers of git's machine output: status ("--porcelain -z" and "--porcelain=v2 -z"), the
// diff's "-z" forms (numstat, name-status, raw with numstat), "worktree list --porcelain" and the
// index and tree listings. The input's first line names the reader (a name that is none picks one
// by the sum of its bytes, so no input is wasted); the rest is git's output.
// Whatever a reader took from the text, written back the way git writes it, must read again as
// the same: a field read out of place (a rename's source taken for the next entry, a path cut at
// a space) shows as a difference.
#include "FuzzKit.h"
#include "snapshot/detail/Listings.h"
#include "workspace/GitReaders.h"
#include "workspace/detail/WorktreeList.h"

#include <fmt/format.h>

#include <array>
#include <numeric>

using namespace lumo;

namespace {

using workspace::LineCounts;
using workspace::NameStatus;
using workspace::Numstat;

std::string zero_terminated(std::string_view field) {
  std::string out(field);
  out += '\0';
  return out;
}

std::string show(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
  return out;
}

// ---- status --porcelain -z --------------------------------------------------------------------

void status_v1(std::string_view output) {
  const workspace::StatusPaths read = workspace::parse_status_entries(output);
  for (const std::string& path : read.worktree_modified)
    FUZZ_CHECK(read.paths.contains(path), "a modified path missing from the paths: " + path);
  for (const std::string& path : read.untracked)
    FUZZ_CHECK(read.paths.contains(path), "an untracked path missing from the paths: " + path);

  // Written back: the two lists in their order, every other path as a staged addition. A path can
  // be empty only as a rename's source, which has no entry of its own to write it with.
  std::string again;
  for (const std::string& path : read.worktree_modified) again += zero_terminated(" M " + path);
  for (const std::string& path : read.untracked) again += zero_terminated("?? " + path);
  for (const std::string& path : read.paths) {
    const bool listed = std::find(read.worktree_modified.begin(), read.worktree_modified.end(), path) !=
                            read.worktree_modified.end() ||
                        std::find(read.untracked.begin(), read.untracked.end(), path) != read.untracked.end();
    if (!listed && !path.empty()) again += zero_terminated("A  " + path);
  }
  const workspace::StatusPaths reread = workspace::parse_status_entries(again);
  std::set<std::string> paths = read.paths;
  paths.erase("");
  FUZZ_CHECK(reread.paths == paths, "the status paths read differently when written again: " + show(again));
  FUZZ_CHECK(reread.worktree_modified == read.worktree_modified, "the modified list changed: " + show(again));
  FUZZ_CHECK(reread.untracked == read.untracked, "the untracked list changed: " + show(again));
}

// ---- diff -z: numstat, name-status, raw + numstat ----------------------------------------------

std::string numstat_text(const Numstat& counts) {
  std::string out;
  for (const auto& [path, count] : counts) {
    // An empty path only comes as a rename's destination.
    if (path.empty())
      out += zero_terminated(fmt::format("{}\t{}\t", count.added, count.removed)) + zero_terminated("source") +
             zero_terminated("");
    else
      out += zero_terminated(fmt::format("{}\t{}\t{}", count.added, count.removed, path));
  }
  return out;
}

bool renames(char status) { return status == 'R' || status == 'C'; }

std::string name_status_text(const std::vector<NameStatus>& entries) {
  std::string out;
  for (const NameStatus& entry : entries) {
    if (renames(entry.status))
      out += zero_terminated(std::string(1, entry.status) + "100") + zero_terminated("source");
    else
      out += zero_terminated(std::string(1, entry.status));
    out += zero_terminated(entry.path);
  }
  return out;
}

std::string raw_text(const std::vector<NameStatus>& entries) {
  std::string out;
  for (const NameStatus& entry : entries) {
    out += zero_terminated(fmt::format(":100644 100644 {} {} {}{}", std::string(7, 'a'), std::string(7, 'b'),
                                       entry.status, renames(entry.status) ? "100" : ""));
    if (renames(entry.status)) out += zero_terminated("source");
    out += zero_terminated(entry.path);
  }
  return out;
}

void numstat(std::string_view output) {
  const Numstat read = workspace::parse_numstat(output);
  const std::string again = numstat_text(read);
  FUZZ_CHECK(workspace::parse_numstat(again) == read, "the numstat read differently when written again: " + show(again));
  const LineCounts total = workspace::numstat_totals(std::string(output));
  for (const auto& [path, count] : read)
    FUZZ_CHECK(total.added >= count.added && total.removed >= count.removed, "a total below one of its counts");
}

void name_status(std::string_view output) {
  const std::vector<NameStatus> read = workspace::parse_name_status(output);
  const std::string again = name_status_text(read);
  FUZZ_CHECK(workspace::parse_name_status(again) == read,
             "the name-status read differently when written again: " + show(again));
}

void raw_numstat(std::string_view output) {
  const workspace::RawNumstat read = workspace::parse_raw_numstat(output);
  // The two halves as git writes them in one run, and each half as its own run would.
  const std::string again = raw_text(read.entries) + numstat_text(read.counts);
  const workspace::RawNumstat reread = workspace::parse_raw_numstat(again);
  FUZZ_CHECK(reread.entries == read.entries, "the raw entries read differently when written again: " + show(again));
  FUZZ_CHECK(reread.counts == read.counts, "the counts after the raw lines changed: " + show(again));
  FUZZ_CHECK(workspace::parse_name_status(name_status_text(read.entries)) == read.entries,
             "the raw entries differ from the same diff's name-status");
  FUZZ_CHECK(workspace::parse_numstat(numstat_text(read.counts)) == read.counts,
             "the counts differ from the same diff's numstat");
}

// ---- status --porcelain=v2 -z ------------------------------------------------------------------

void status_v2(std::string_view output) {
  std::optional<std::string> head;
  const auto read = snapshot::detail::parse_status_v2(output, head);
  if (!read) return;
  std::string again;
  if (head) again += zero_terminated("# branch.oid " + *head);
  for (const snapshot::detail::StatusEntry& e : *read) {
    if (e.kind == '?') {
      FUZZ_CHECK(!e.path.empty(), "an untracked entry without a path");
      again += zero_terminated("? " + e.path);
      continue;
    }
    FUZZ_CHECK(e.kind == '1', "an entry of another kind than 1 or ? was taken");
    again += zero_terminated(fmt::format("1 {}{} {} {} {} 100644 {} {} {}", e.staged, e.worktree, e.sub, e.head_mode,
                                         e.index_mode, e.head_id, e.index_id, e.path));
  }
  std::optional<std::string> head_again;
  const auto reread = snapshot::detail::parse_status_v2(again, head_again);
  FUZZ_CHECK(reread && reread->size() == read->size(), "the v2 status didn't read again: " + show(again));
  FUZZ_CHECK(head_again == head, "the branch's commit changed: " + show(again));
  for (std::size_t i = 0; i < read->size(); ++i) {
    const auto& a = (*read)[i];
    const auto& b = (*reread)[i];
    const auto fields = [](const snapshot::detail::StatusEntry& e) {
      return std::tie(e.kind, e.staged, e.worktree, e.sub, e.head_mode, e.index_mode, e.head_id, e.index_id, e.path);
    };
    FUZZ_CHECK(fields(a) == fields(b), "a v2 entry read differently when written again: " + show(again));
  }
}

// ---- worktree list --porcelain -----------------------------------------------------------------

void worktree_list(std::string_view output) {
  const std::vector<workspace::detail::ListedWorktree> read = workspace::detail::listed_worktrees(output);
  std::string again;
  for (const auto& entry : read) {
    // A line's carriage return at its end is dropped as it is read, so a field that still ends in
    // one can't be written back; git writes none.
    for (const std::string* field : {&entry.path, &entry.head, &entry.branch})
      if (field->ends_with('\r')) return;
    again += "worktree " + entry.path + "\n";
    if (!entry.head.empty()) again += "HEAD " + entry.head + "\n";
    if (!entry.branch.empty()) again += "branch " + entry.branch + "\n";
    if (entry.locked) again += "locked\n";
    if (entry.prunable) again += "prunable gitdir file points to non-existent location\n";
    again += "\n";
  }
  const auto reread = workspace::detail::listed_worktrees(again);
  FUZZ_CHECK(reread.size() == read.size(), "the worktree list read differently when written again: " + again);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const auto fields = [](const workspace::detail::ListedWorktree& e) {
      return std::tie(e.path, e.head, e.branch, e.locked, e.prunable);
    };
    FUZZ_CHECK(fields(read[i]) == fields(reread[i]), "a worktree read differently when written again: " + again);
  }
}

// ---- ls-files -s -z and ls-tree -r -z ----------------------------------------------------------

void listing(std::string_view output, bool tree) {
  const auto read = tree ? snapshot::detail::parse_ls_tree(output) : snapshot::detail::parse_ls_files(output);
  std::string again;
  for (const auto& e : read)
    again += zero_terminated(tree ? fmt::format("{} blob {}\t{}", e.mode, e.id, e.path)
                                  : fmt::format("{} {} 0\t{}", e.mode, e.id, e.path));
  const auto reread = tree ? snapshot::detail::parse_ls_tree(again) : snapshot::detail::parse_ls_files(again);
  FUZZ_CHECK(reread.size() == read.size(), "the listing read differently when written again: " + show(again));
  for (std::size_t i = 0; i < read.size(); ++i)
    FUZZ_CHECK(std::tie(read[i].mode, read[i].id, read[i].path) == std::tie(reread[i].mode, reread[i].id, reread[i].path),
               "a listed entry read differently when written again: " + show(again));
}

struct Reader {
  std::string_view name;
  void (*run)(std::string_view output);
};

constexpr std::array<Reader, 8> kReaders = {{
    {"status", status_v1},
    {"numstat", numstat},
    {"name-status", name_status},
    {"raw-numstat", raw_numstat},
    {"status-v2", status_v2},
    {"worktree-list", worktree_list},
    {"ls-files", [](std::string_view output) { listing(output, false); }},
    {"ls-tree", [](std::string_view output) { listing(output, true); }},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t feed = input.find('\n');
  const std::string_view name = input.substr(0, feed);
  const std::string_view output = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);
  const Reader* reader = nullptr;
  for (const Reader& r : kReaders)
    if (r.name == name) reader = &r;
  if (!reader) {
    const unsigned sum = std::accumulate(name.begin(), name.end(), 0u,
                                         [](unsigned s, char c) { return s + static_cast<unsigned char>(c); });
    reader = &kReaders[sum % kReaders.size()];
  }
  reader->run(output);
  return 0;
}
