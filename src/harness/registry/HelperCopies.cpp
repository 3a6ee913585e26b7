/*
 * Installs one copy of the helper program under each tool name, unless the stamp file shows that
 * the copies present came from the same program. Holding a file lock, install_skill_helpers works
 * out the stamp text, clears leftovers, stages a single copy and has place_copy rename it over
 * each name. The new stamp is written last, and only when no tool failed, so it vouches for a
 * complete set.
 */
#include "harness/registry/HelperCopies.h"

#include "base/Uuid.h"
#include "harness/registry/HelperTools.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/FileTree.h"

#include <fmt/format.h>

namespace lumo::harness {

namespace fs = std::filesystem;

namespace {

// The helper folder's writes log nothing of their own; failures come back as errors.
base::Logger& quiet_log() {
  class Quiet final : public base::Logger {
   public:
    void line(std::string_view) override {}
  };
  static Quiet quiet;
  return quiet;
}

std::string compact_uuid() {
  std::string id = base::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

bool all_copies_current(const HelperInstall& install, std::string_view stamp, base::Clock& clock) {
  for (std::string_view tool : kHelperToolNames) {
    auto kind = platform::entry_kind(install.folder / helper_copy_name(tool, install.style));
    if (!kind || *kind != platform::EntryKind::File) return false;
  }
  auto current = platform::read_file_retry(install.folder / kHelperStampFile, clock);
  return current && *current == stamp;
}

// Called with the install lock held, so a temporary found here belongs to no running install. The
// pattern takes in ".lumo_ask.<tag>.tmp" but not "SKILL.lumo-tmp", which write_file_if_changed
// makes without that lock.
void clear_leftovers(const fs::path& folder) {
  if (auto old = platform::list_folder(folder / ".old"))
    for (const std::string& name : *old)
      (void)platform::remove_tree(folder / ".old" / name);  // best effort: a leftover does no harm
  if (auto names = platform::list_folder(folder))
    for (const std::string& name : *names)
      if (name.size() >= 4 && name.starts_with(".lumo") && name.ends_with(".tmp"))
        (void)platform::remove_file(folder / name);  // best effort: a leftover does no harm
}

// Puts one tool's copy in place from the staged copy.
Result<void> place_copy(const HelperInstall& install, std::string_view tool, const fs::path& staged,
                        std::string_view tag, base::Clock& clock) {
  const fs::path target = install.folder / helper_copy_name(tool, install.style);
  // The temporary lies in the target's own folder, so the rename stays within one folder and swaps
  // the name in a single step.
  const fs::path temp = install.folder / fmt::format(".lumo_{}.{}.tmp", tool, tag);
  TRY(platform::link_or_copy_file(staged, temp));
  auto renamed = platform::rename_replace_retry(temp, target, clock, quiet_log());
  if (renamed) return {};
  // With nothing under the name there is nothing to move aside, so the first rename's error
  // stands.
  if (!platform::path_exists(target)) return renamed;
  // The copy can't be replaced where it stands (a system that keeps a running program's name):
  // move it aside, then take its name.
  TRY(platform::create_dirs(install.folder / ".old"));
  // A fresh uuid keeps the names in ".old" apart: "lumo_ask.exe" becomes ".old/lumo_ask-<32 hex
  // digits>.exe". If the rename after this fails, the tool's name is missing, so
  // all_copies_current is false at the next call.
  TRY(platform::rename_replace_retry(
      target, install.folder / ".old" / fmt::format("{}-{}{}", tool, compact_uuid(), fs::path(target).extension().string()),
      clock, quiet_log()));
  return platform::rename_replace_retry(temp, target, clock, quiet_log());
}

// A copy of the program that only its owner may change (the own-helper check refuses copies
// others could write).
Result<void> stage_copy(const fs::path& source, const fs::path& staged) {
  std::error_code ec;
  fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec);
  // Hard links share one set of permissions, so clearing the bits here covers each linked copy
  // too: mode 775 becomes 755.
  if (!ec) fs::permissions(staged, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
  if (ec) {
    platform::remove_file_quietly(staged);
    return Error::from_errno("copy", fmt::format("{} to {}", source.string(), staged.string()), ec.value());
  }
  return {};
}

}  // namespace

Result<std::string> helper_stamp_text(const fs::path& source) {
  auto stamp = platform::path_stamp(source);
  if (!stamp || !stamp->exists)
    return Error(fmt::format("can't read the metadata of {}", source.string()));
  const std::int64_t written = stamp->mtime_ns < 0 ? 0 : stamp->mtime_ns;
  return fmt::format("{} {} {}\n", source.string(), stamp->size, written);
}

Result<bool> install_skill_helpers(const HelperInstall& install, base::Clock& clock) {
  // A folder that can't be made fails the write that follows.
  if (install.lock.has_parent_path()) (void)platform::create_dirs(install.lock.parent_path(), platform::DirAccess::Private);
  auto lock = platform::FileLock::acquire(install.lock, clock, kHelperInstallWait);
  if (!lock) {
    if (lock.error().kind() == base::ErrorKind::TimedOut)
      return Error("another install of the skill's helpers is still running", base::ErrorKind::TimedOut);
    return lock.error();
  }
  // Taken before the copying: if the program is replaced meanwhile, the recorded stamp no longer
  // matches it and the next call installs again.
  const std::string stamp = TRY(helper_stamp_text(install.source));
  clear_leftovers(install.folder);
  if (all_copies_current(install, stamp, clock)) return false;

  TRY(platform::create_dirs(install.folder));
  const std::string tag = fmt::format("{}-{}", platform::current_process_id(), compact_uuid());
  const fs::path staged = install.folder / fmt::format(".lumo_helper.{}.tmp", tag);
  TRY(stage_copy(install.source, staged));

  std::optional<Error> last_error;
  // One failure doesn't stop the rest, and the last error is kept: if lumo_ask and lumo_loop both
  // fail, the caller gets lumo_loop's.
  for (std::string_view tool : kHelperToolNames) {
    auto placed = place_copy(install, tool, staged, tag, clock);
    if (!placed) {
      platform::remove_file_quietly(install.folder / fmt::format(".lumo_{}.{}.tmp", tool, tag));
      last_error = placed.error();
    }
  }
  // The linked copies stay whole, since a hard-linked file lives until its last name is gone.
  platform::remove_file_quietly(staged);
  if (last_error) return *last_error;

  const fs::path stamp_temp = install.folder / fmt::format(".lumo_stamp.{}.tmp", tag);
  TRY(platform::write_new_file(stamp_temp, stamp));
  TRY(platform::rename_replace_retry(stamp_temp, install.folder / kHelperStampFile, clock, quiet_log()));
  return true;
}

}  // namespace lumo::harness
