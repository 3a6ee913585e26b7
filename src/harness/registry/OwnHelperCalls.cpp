/*
 * Decides whether a tool call only runs one of the helper tool copies or only reads the skill
 * file, answering false whenever a check fails or can't be made. is_own_helper_call sorts calls by
 * kind and by whether they carry a command, then hands them to the tool check or the skill checks.
 * The tool check compares the copy's SHA-256 with the reference program's, and verified_hash
 * reuses earlier hashes while the file's fingerprint stays the same. Copies and references have
 * separate tables and locks, and the install takes the copies' lock, so it and a copy's
 * verification wait for each other.
 */
#include "harness/registry/OwnHelperCalls.h"

#include "base/Digest.h"
#include "base/Text.h"
#include "harness/registry/HelperCallText.h"
#include "harness/registry/AgentSkill.h"
#include "harness/registry/HelperTools.h"
#include "platform/EntryStatus.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"

#include <algorithm>
#include <chrono>

namespace lumo::harness {

namespace fs = std::filesystem;
using platform::EntryStatus;
using platform::FileKind;

namespace {

constexpr std::size_t kHashBlock = 1 << 20;
constexpr std::int64_t kSettledNs = 2'000'000'000;  // a reference younger than this may still be written
constexpr std::string_view kHelperFolderParts[] = {".lumo", "skill", "lumo"};

FileFingerprint fingerprint_of(const EntryStatus& status) {
  return {status.device, status.inode, status.size, status.mtime_ns, status.ctime_ns};
}

// A folder or file of the user's own that nobody else may change: a real entry (no link), owned
// by the user, with no write permission for group or others.
bool is_own_unshared(const EntryStatus& status) {
  return status.kind != FileKind::Link && status.owned_by_me() && !status.writable_by_others();
}

// Walks from the home folder through ".lumo", "skill" and "lumo" to `file`, never following a
// link: each step a folder of the user's own that only the user may write, the file a regular
// file of the same kind. Gives the file's status.
std::optional<EntryStatus> plain_helper_file(std::string_view home_text, std::string_view file) {
  // Without this, an empty home would make the path relative, and the walk would start in the
  // process's working directory.
  if (home_text.empty()) return std::nullopt;
  fs::path at = fs::path(std::string(home_text));
  auto home = platform::entry_status_no_follow(at);
  if (!home || home->kind != FileKind::Folder || !is_own_unshared(*home)) return std::nullopt;
  // Every level is checked, not just the file: whoever may write a folder can rename or replace
  // what is inside it, whatever the file's own permissions say.
  for (std::string_view part : kHelperFolderParts) {
    at /= part;
    auto folder = platform::entry_status_no_follow(at);
    if (!folder || folder->kind != FileKind::Folder || !is_own_unshared(*folder)) return std::nullopt;
  }
  auto status = platform::entry_status_no_follow(at / file);
  if (!status || status->kind != FileKind::Regular || !is_own_unshared(*status)) return std::nullopt;
  return *status;
}

// The helper tools folder holds only Lumo's own entries.
bool only_own_entries(const fs::path& folder) {
  // A folder that can't be listed counts as holding something foreign. One stray entry, such as
  // "notes.txt", is enough to turn down each tool command until it is gone. Only names are
  // compared here, not contents.
  auto names = platform::list_folder(folder);
  if (!names) return false;
  return std::ranges::all_of(*names, [](const std::string& name) {
    if (std::ranges::find(kAgentHelperFiles, name) != kAgentHelperFiles.end()) return true;
    for (std::string_view tool : kHelperToolNames)
      if (name == helper_copy_name(tool)) return true;
    return name == ".old" || name == kHelperStampFile || (name.starts_with(".lumo") && name.ends_with(".tmp"));
  });
}

// The result of one full read. The hash can be relied on only when `unchanged` is true; otherwise
// it may mix old and new content. The fingerprint is the one taken before the reading.
struct CheckedHash {
  std::string sha256;
  FileFingerprint fingerprint;
  bool unchanged = false;  // the file's fingerprint was the same before and after the reading
};

// SHA-256 of the open file's whole content, read in 1 MiB blocks, between two fingerprints.
std::optional<CheckedHash> hash_file_checked(const platform::File& file) {
  auto before = platform::entry_status(file);
  if (!before) return std::nullopt;
  base::DigestStream digest;
  std::string block(kHashBlock, '\0');
  std::uint64_t offset = 0;
  while (true) {
    // Reads at explicit offsets, so a short read merely advances by what it got. A file of 2.5 MiB
    // is read at 0, 1048576 and 2097152, and the read at 2621440 returns 0 and ends the loop.
    auto got = platform::read_at(file, offset, block.data(), block.size());
    if (!got) return std::nullopt;
    if (*got == 0) break;
    digest.add(std::string_view(block.data(), *got));
    offset += *got;
  }
  auto after = platform::entry_status(file);
  if (!after) return std::nullopt;
  return CheckedHash{digest.hex(), fingerprint_of(*before), fingerprint_of(*before) == fingerprint_of(*after)};
}

// Compares device and inode rather than text, so two spellings of one file match. The link count
// of 1 on `b` means the file has no second hard link through which it could be changed elsewhere.
bool same_file_one_link(const fs::path& a, const fs::path& b) {
  auto first = platform::path_stamp(a);
  auto second = platform::path_stamp(b);
  auto status = platform::entry_status_no_follow(b);
  return first && second && status && first->exists && second->exists && first->device == second->device &&
         first->inode == second->inode && status->links == 1;
}

// `expected` must already be canonical, or even the right file compares unequal. A path that can't
// be resolved gives false.
bool same_canonical(const fs::path& path, const fs::path& expected) {
  auto real = platform::canonical_path(path);
  return real && *real == expected;
}

bool helper_skill_is_genuine(std::string_view home_text) {
  auto status = plain_helper_file(home_text, "SKILL.md");
  if (!status || status->links != 1) return false;
  // The home folder may lie below a linked parent, so it is resolved first and the fixed tail
  // added to the result. The skill path must then resolve to exactly that, which shows that
  // nothing below home leads elsewhere. The file's text is not compared here, unlike for a
  // project's skill file.
  auto home = platform::canonical_path(fs::path(std::string(home_text)));
  if (!home) return false;
  return same_canonical(fs::path(std::string(home_text)) / ".lumo/skill/lumo/SKILL.md",
                        *home / ".lumo/skill/lumo/SKILL.md");
}

// A project's skill file as Lumo wrote it: every part below the working folder a real entry
// (no link), one link to the file, and exactly the current skill text.
bool project_skill_is_genuine(std::string_view folder_text, std::string_view path_text, std::string_view home_text,
                              base::Clock& clock) {
  // Only the folder is rewritten: "C:\proj\" becomes "C:/proj", while a lone "/" is kept.
  // `path_text` must already use forward slashes to match.
  std::string folder(folder_text);
  std::ranges::replace(folder, '\\', '/');
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  // The added slash keeps a sibling out: "/work/app2/x" does not start with "/work/app/".
  if (!std::string_view(path_text).starts_with(folder + "/")) return false;
  const auto parts = base::split(path_text.substr(folder.size() + 1), '/');
  fs::path at = folder;
  fs::path relative;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // An empty part, "." or ".." would make the walk check other entries than the text suggests,
    // and ".." could leave the working folder.
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return false;
    at /= parts[i];
    relative /= parts[i];
    auto status = platform::entry_status_no_follow(at);
    const bool last = i + 1 == parts.size();
    if (!status || status->kind == FileKind::Link) return false;
    // Parts before the last must be folders and the last a regular file; a link was already
    // refused at any position.
    if (last ? status->kind != FileKind::Regular : status->kind != FileKind::Folder) return false;
    if (last && status->links != 1) return false;
  }
  auto real_folder = platform::canonical_path(fs::path(folder));
  if (!real_folder || !same_canonical(at, *real_folder / relative)) return false;
  const std::string expected = windows_skill_text(home_text);
  // Read only after the path checks have passed. A failed read or a single differing byte makes
  // the file not genuine.
  auto bytes = platform::read_bytes_retry(at, clock);
  return bytes && *bytes == expected;
}

// True when each location the call reports is `file`. An empty list passes as well, so the command
// alone then decides. On Windows the comparison ignores letter case, so "C:/A/SKILL.md" equals
// "c:/a/skill.md".
bool locations_name(const std::vector<std::string>& locations, std::string_view file) {
  const bool windows = platform::native_path_style() == platform::PathStyle::Windows;
  auto key = [&](std::string_view text) {
    std::string normal = normalize_path_text(text);
    return windows ? base::to_lower(normal) : normal;
  };
  const std::string wanted = key(file);
  return std::ranges::all_of(locations, [&](const std::string& location) { return key(location) == wanted; });
}

}  // namespace

// Gives the file's SHA-256, from `table` if the fingerprint still matches, else by reading it.
// None means the file could not be read or changed along the way. The table is not locked here:
// the caller must hold its lock or pass a private copy.
std::optional<std::string> HelperTrust::verified_hash(const fs::path& path, std::map<std::string, Verified>& table,
                                                      bool cache_only_settled) {
  // Before: the name is a regular file, not a link; the opened file must be that very file.
  auto named = platform::entry_status_no_follow(path);
  if (!named || named->kind != FileKind::Regular) return std::nullopt;
  auto file = platform::open_read(path);
  if (!file) return std::nullopt;
  auto opened = platform::entry_status(*file);
  // The name could have been pointed at another file between the status and the open. Matching
  // device and inode ties the open handle to the file that was named.
  if (!opened || opened->device != named->device || opened->inode != named->inode) return std::nullopt;
  const FileFingerprint fingerprint = fingerprint_of(*opened);

  std::optional<std::string> hash;
  if (auto entry = table.find(path.string()); entry != table.end() && entry->second.fingerprint == fingerprint) {
    hash = entry->second.sha256;
  } else {
    // The stale entry goes before the reading, so a failure below leaves no old hash behind.
    table.erase(path.string());
    auto checked = hash_file_checked(*file);
    ++m_hashes_taken;
    // Two separate gaps are covered: `unchanged` covers the reading itself, and the fingerprint
    // comparison covers the time between opening and the first block.
    if (!checked || !checked->unchanged || checked->fingerprint != fingerprint) return std::nullopt;
    hash = checked->sha256;
    const std::int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock.wall_now().time_since_epoch()).count();
    // With both times at 10.0 s, a check at 11.5 s is 1.5 s later: the hash is returned but not
    // kept, so the next check reads the file again. At 12.1 s it would be kept. Exactly two
    // seconds is still too young.
    const bool settled = now_ns - fingerprint.mtime_ns > kSettledNs && now_ns - fingerprint.ctime_ns > kSettledNs;
    if (!cache_only_settled || settled) table[path.string()] = {fingerprint, *hash};
  }
  // After: the name still leads to the same, unchanged file.
  auto again = platform::entry_status_no_follow(path);
  if (!again || again->kind != FileKind::Regular || fingerprint_of(*again) != fingerprint) {
    table.erase(path.string());
    return std::nullopt;
  }
  return hash;
}

std::optional<std::string> HelperTrust::reference_hash(const fs::path& reference) {
  // A private table with at most this one entry lets verified_hash work without the lock, so a
  // slow read does not hold up other threads. Two threads may hash the same reference at once, and
  // the last to finish sets the shared entry.
  std::map<std::string, Verified> local;
  {
    std::lock_guard lock(m_reference_mutex);
    if (auto entry = m_references.find(reference.string()); entry != m_references.end())
      local.insert(*entry);
  }
  // Hashed without the lock held; the result goes back only when the file has settled.
  auto hash = verified_hash(reference, local, /*cache_only_settled=*/true);
  std::lock_guard lock(m_reference_mutex);
  // An entry missing from the private table was either refused or too young to keep, so the shared
  // one is dropped too.
  if (auto entry = local.find(reference.string()); entry != local.end())
    m_references[entry->first] = entry->second;
  else
    m_references.erase(reference.string());
  return hash;
}

// Cheap tests come first: the command's text, the folders and names, then the sizes. Files are
// hashed only when all of these agree.
bool HelperTrust::is_own_tool_command(std::string_view command, std::string_view home_text,
                                      const fs::path& reference) {
  auto tool = helper_copy_run_by(command, home_text);
  if (!tool) return false;
  const std::string copy_name = helper_copy_name(*tool);
  auto copy = plain_helper_file(home_text, copy_name);
  if (!copy) return false;
  const fs::path folder = fs::path(std::string(home_text)) / ".lumo/skill/lumo";
  if (!only_own_entries(folder)) return false;
  auto reference_status = platform::path_stamp(reference);
  // Files of different size can't be equal, so a copy of another length is refused without reading
  // either one.
  if (!reference_status || !reference_status->exists || reference_status->size != copy->size) return false;
  // Taken before the table lock below, so the two locks are never held together.
  auto wanted = reference_hash(reference);
  if (!wanted) return false;
  // Held through the copy's hashing, so an install can't replace the copy midway; an install that
  // starts meanwhile waits.
  std::lock_guard lock(m_table_mutex);
  const fs::path copy_path = folder / copy_name;
  // Settled copies only: a file's times come from a coarse clock, so a rewrite within moments of
  // its verification could keep them; one written two seconds after can't.
  auto found = verified_hash(copy_path, m_table, /*cache_only_settled=*/true);
  if (found && *found == *wanted) return true;
  // A copy that doesn't match leaves no entry, so the next call reads it afresh.
  m_table.erase(copy_path.string());
  return false;
}

// Needs `call.command` to be set, which is_own_helper_call has made sure of; it is dereferenced
// without a test.
bool HelperTrust::skill_read_check(const HelperToolCall& call, std::string_view home_text) const {
  std::vector<std::pair<std::string, bool>> files;  // path, whether it is the helper folder's
  if (auto own = helper_file_text_path(home_text, "SKILL.md")) files.emplace_back(*own, true);
  if (call.working_folder)
    if (auto project = project_skill_file_paths(*call.working_folder))
      for (const std::string& path : *project)
        files.emplace_back(path, false);
  const std::string_view command = base::trim(*call.command);
  for (const auto& [file, own] : files) {
    if (!is_plain_read_command(command, file)) continue;
    const bool genuine = own ? helper_skill_is_genuine(home_text)
                             : call.working_folder &&
                                   project_skill_is_genuine(*call.working_folder, file, home_text, m_clock);
    // The first file that the command plainly reads settles the answer; later files are not tried.
    // The reported locations must name that same file, so a call can't show one file and read
    // another.
    return genuine && locations_name(call.locations, file);
  }
  return false;
}

// Compares the text first, so unrelated paths are turned down without touching the disk.
bool HelperTrust::is_own_skill_file(std::string_view path, std::string_view home_text) const {
  auto own = helper_file_text_path(home_text, "SKILL.md");
  if (!own || normalize_path_text(path) != normalize_path_text(*own)) return false;
  if (!helper_skill_is_genuine(home_text)) return false;
  // Equal normalised text does not prove the same file, so the path as the call wrote it must also
  // lead to the helper folder's file.
  return same_file_one_link(fs::path(std::string(path)), fs::path(std::string(home_text)) / ".lumo/skill/lumo/SKILL.md");
}

bool HelperTrust::is_own_helper_call(const HelperToolCall& call, std::string_view home_text,
                                     const fs::path& reference) {
  // Without a command there is only the reported location to go by, so exactly one is required;
  // with two, the second would go unchecked.
  if (!call.command) {
    if (call.kind != "read" || call.locations.size() != 1) return false;
    const std::string& location = call.locations[0];
    if (is_own_skill_file(location, home_text)) return true;
    if (!call.working_folder) return false;
    auto paths = project_skill_file_paths(*call.working_folder);
    if (!paths) return false;
    for (const std::string& path : *paths) {
      // The first project path with the same text decides, and a failure there is final.
      if (normalize_path_text(path) != normalize_path_text(location)) continue;
      return platform::path_exists(path) &&
             project_skill_is_genuine(*call.working_folder, path, home_text, m_clock) &&
             same_file_one_link(fs::path(location), fs::path(path));
    }
    return false;
  }
  // An "execute" call may run a tool copy or merely print the skill file. A "read" call with a
  // command gets only the second test, so it can't pass by running a tool.
  if (call.kind == "execute")
    return is_own_tool_command(*call.command, home_text, reference) || skill_read_check(call, home_text);
  if (call.kind == "read") return skill_read_check(call, home_text);
  return false;
}

Result<bool> HelperTrust::install_helpers_locked(const HelperInstall& install) {
  std::lock_guard lock(m_table_mutex);
  // Forgets entries for files inside the install folder before anything is replaced, and does so
  // even if the install then fails. Reference hashes stay, since their fingerprints are compared
  // again at each use.
  std::erase_if(m_table, [&](const auto& entry) {
    return platform::path_is_within(fs::path(entry.first), install.folder);
  });
  return install_skill_helpers(install, m_clock);
}

}  // namespace lumo::harness
