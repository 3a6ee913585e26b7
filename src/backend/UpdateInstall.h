// Putting a downloaded update in place. The download is a gzip'd tar archive holding the two
// files of the application, "lumo" (the program) and "liblumo-gtk-shell.so" (its desktop shell);
// both must be there and be ELF files. They are unpacked into a folder of their own under the
// temporary folder, and at the application's exit they replace the files beside the running
// program.
#pragma once

#include "base/Result.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend {

// The files an update holds, by their names in the archive and in the program's folder.
inline constexpr std::string_view kProgramFileName = "lumo";
inline constexpr std::string_view kShellLibraryName = "liblumo-gtk-shell.so";

// Unpacks `bytes` into "<temp>/Lumo-<version>-update-<uuid>" and gives that folder (in the name, a
// byte of the version other than an ASCII letter, a digit, ".", "-" or "+" is "_"). Fails with
// "the update isn't a Linux program" when a file is missing or not ELF (before anything is
// written), "<folder>: <reason>" when the folder can't be made, "<file>: <reason>" when a file
// can't be written.
Result<std::filesystem::path> write_installer_file(std::string_view bytes, std::string_view version,
                                                   const std::filesystem::path& temp);

// An unpacked update ready to replace the program's files: `restart` says whether the program
// starts again once they are in place.
struct StagedInstaller {
  std::filesystem::path folder;
  std::filesystem::path program_folder;
  bool restart = false;
};

// Prepares the install of the update unpacked in `folder` over the files in `program_folder`:
// with `suspended` the install waits (it is staged, and the exit releases it); without, it runs
// at once. Fails with "couldn't start <folder>: <reason>" when the unpacked files are gone or the
// program's folder can't be written, and with the replacement's error when the install itself
// fails (the old files then stay).
Result<StagedInstaller> start_installer_process(const std::filesystem::path& folder,
                                                const std::filesystem::path& program_folder, bool restart,
                                                bool suspended);

// The installer staged by a restart: at most one, behind its own lock, held throughout each call.
class StagedInstallerSlot {
 public:
  // Stores the installer; one already staged is discarded.
  void stage_installer(StagedInstaller installer);
  // Drops the staged installer and its unpacked files; true when there was one.
  bool discard_staged_installer();
  // Installs the staged update; true when it was put in place. False when nothing was staged or
  // the install failed (then `failure` holds why, and the old files stay).
  bool release_staged_installer(std::string* failure = nullptr);
  bool installer_staged() const;
  // Whether the staged installer starts the program again.
  bool restart_staged() const;

 private:
  mutable std::mutex m_mutex;
  std::optional<StagedInstaller> m_staged;
};

// Removes an unpacked update's folder; best effort.
void remove_unpacked_update(const std::filesystem::path& folder);

}  // namespace lumo::backend
