/*
 * Moves, deletes and creates files for a restore. save_aside and make_missing_dirs append their
 * journal step first and touch the disk second, so a stop in between leaves a step without its
 * change, not the reverse. move_file does the actual move for save_aside and falls back to copy
 * and delete when a rename can't cross volumes.
 */
#include "snapshot/JournalledFiles.h"

#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"
#include "platform/PathText.h"
#include "snapshot/RepoPaths.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

Error move_error(std::string_view call, const fs::path& source, const fs::path& target, const std::error_code& ec) {
  return Error::from_errno(call, fmt::format("{} to {}", source.string(), target.string()), ec.value());
}

Result<void> remove_entry(const fs::path& path) {
  std::error_code ec;
  // fs::remove also returns false when nothing stood at the path, without an error code; that
  // counts as removed, and only a set code is a failure.
  if (!fs::remove(path, ec) && ec) return Error::from_errno("remove", path.string(), ec.value());
  return {};
}

Result<void> copy_across(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return move_error("copy", source, target, ec);
  // A move keeps the file's last-write time, also when it has to copy.
  auto time = fs::last_write_time(source, ec);
  if (!ec) fs::last_write_time(target, time, ec);
  if (ec) return move_error("copy", source, target, ec);
  return {};
}

}  // namespace

Result<void> remove_clearing_read_only(const fs::path& path) {
  auto removed = remove_entry(path);
  if (removed || removed.error().kind() != base::ErrorKind::PermissionDenied) return removed;
  auto mode = platform::file_permissions(path);
  // Clearing helps only when the owner's write bit is off: 0444 & 0200 is 0 and goes on, 0644 &
  // 0200 is 0200 and returns the first refusal, as does a mode that can't be read.
  if (!mode || (*mode & 0200) != 0) return removed;
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  if (ec) return Error::from_errno("chmod", path.string(), ec.value());
  return remove_entry(path);
}

Result<void> move_file(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::rename(source, target, ec);
  if (!ec) return {};
  if (ec != std::errc::cross_device_link) return move_error("rename", source, target, ec);
  const std::error_code renamed = ec;

  auto metadata = TRY(platform::read_metadata_no_follow(source));
  // fs::copy_file follows a link, so copying here would put the contents of what it points to in
  // place of the link itself.
  if (metadata.kind == platform::FileKind::Link) return move_error("rename", source, target, renamed);
  if (auto copied = copy_across(source, target); !copied) {
    platform::remove_file_quietly(target);
    return copied.error();
  }
  // The source goes last, once the copy is complete, so a failure before or during the delete
  // still leaves it in place.
  if (auto removed = remove_clearing_read_only(source); !removed) {
    platform::remove_file_quietly(target);
    return removed.error();
  }
  return {};
}

Result<bool> save_aside(RestoreJournal& journal, std::string_view rel, const fs::path& full) {
  auto metadata = platform::read_metadata_no_follow(full);
  if (!metadata) {
    if (metadata.error().kind() == base::ErrorKind::NotFound) return false;
    return file_error(rel, metadata.error());
  }
  if (metadata->kind == platform::FileKind::Folder)
    return Error(fmt::format("{} is a folder here, and the snapshot has a file", rel));

  const fs::path copy = journal.next_saved_path();
  auto held = journal.held.find(std::string(rel));
  // The step records size, time and the path's entry in journal.held as they are before the move;
  // a path without an entry gets an empty Held.
  TRY(journal_append_step(journal, records::step::Saved{std::string(rel), full.string(), copy.string(),
                                                        metadata->size, journal_time(*metadata),
                                                        held == journal.held.end() ? Held{} : held->second}));
  if (auto moved = move_file(full, copy); !moved) return file_error(rel, moved.error());
  return true;
}

Result<void> record_wrote(RestoreJournal& journal, std::string_view rel, const fs::path& full) {
  auto metadata = platform::read_metadata_no_follow(full);
  if (!metadata) return file_error(rel, metadata.error());
  return journal_append_step(journal, records::step::Wrote{full.string(), metadata->size, journal_time(*metadata)});
}

Result<void> make_missing_dirs(RestoreJournal& journal, std::string_view rel, const fs::path& folder) {
  std::vector<fs::path> missing;
  fs::path at = folder;
  // Climbs from the folder to the nearest entry that exists. With /r/a present and /r/a/b/c
  // wanted, `missing` becomes c, b; the loop below runs backwards and makes b, then c. At the root
  // the climb ends even if nothing could be read.
  for (;; at = at.parent_path()) {
    auto metadata = platform::read_metadata_no_follow(at);
    if (metadata) {
      // The folders are made inside what stands here; a link below the top (swapped in after
      // the path was checked) would put them elsewhere.
      if (metadata->kind == platform::FileKind::Link && platform::path_is_within(at, journal.top) &&
          at != journal.top)
        return Error(fmt::format("{}: not a path Lumo will write in a repo", rel));
      break;
    }
    missing.push_back(at);
    if (!at.has_relative_path() || at.parent_path() == at) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    TRY(journal_append_step(journal, records::step::MadeDir{it->string()}));
    std::error_code ec;
    fs::create_directory(*it, ec);
    if (ec) return file_error(rel, Error::from_errno("mkdir", it->string(), ec.value()));
  }
  return {};
}

}  // namespace lumo::snapshot
