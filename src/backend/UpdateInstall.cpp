/*
 * Takes an update from archive bytes to replaced program files, in steps that can lie far apart.
 * write_installer_file unpacks into a fresh folder; start_installer_process then either replaces
 * the files at once or, when suspended, only checks and describes the install. StagedInstallerSlot
 * keeps such a description and later runs the same function again, this time unsuspended. The
 * unpacked folder belongs to whoever holds the StagedInstaller, and installing, discarding or
 * restaging with another folder removes it. No signature is checked here; Updater::download does
 * that before it gives out any bytes.
 */
#include "backend/UpdateInstall.h"

#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/ProgramReplace.h"
#include "platform/UpdaterArchive.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace lumo::backend {

namespace {

constexpr std::string_view kNotAProgram = "the update isn't a Linux program";
// The literal is in two parts because "E" is a hexadecimal digit and would otherwise be read as
// part of the \x escape.
constexpr std::string_view kElfMagic = "\x7f" "ELF";

struct UpdateMember {
  std::string_view name;
  bool executable;
};
// The one list behind the archive check, the unpacking, the access check and the replacement. A
// file added here becomes required: archives without it are refused.
constexpr std::array<UpdateMember, 2> kUpdateMembers{{{kProgramFileName, true}, {kShellLibraryName, false}}};

// The version as part of the folder's name. It comes from the release document, which the
// signature does not cover, so only letters, digits, ".", "-" and "+" are kept ("_" stands for
// any other byte): a "/" or a NUL would put the folder elsewhere.
std::string version_for_name(std::string_view version) {
  std::string name(version);
  // "1.2/3" becomes "1.2_3", and a two-byte UTF-8 letter becomes "__". A version of ".." stays as
  // it is but can't act as a path step, because the caller puts it between "Lumo-" and "-update-".
  for (char& c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !base::is_ascii_digit(c) && c != '.' && c != '-' && c != '+') c = '_';
  }
  return name;
}

Result<void> write_member(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing brings out a late failure, such as a full disk, while it can still be reported; the
  // stream's destructor would swallow it.
  if (out) out.flush();
  // A failed open, write or flush ends up here. Streams don't promise to set errno, so EIO stands
  // in when it is 0.
  if (!out) return Error(fmt::format("{}: {}", path.string(), std::strerror(errno ? errno : EIO)));
  return {};
}

}  // namespace

Result<std::filesystem::path> write_installer_file(std::string_view bytes, std::string_view version,
                                                   const std::filesystem::path& temp) {
  auto files = platform::read_tar_gz(bytes);
  if (!files) return Error(std::string(kNotAProgram));
  // Every member is checked before the folder is made, so a bad archive leaves nothing on disk and
  // at() below can't miss.
  for (const UpdateMember& member : kUpdateMembers) {
    auto it = files->find(std::string(member.name));
    if (it == files->end() || !it->second.starts_with(kElfMagic)) return Error(std::string(kNotAProgram));
  }
  // The UUID gives each unpacking its own folder, even for the same version.
  std::filesystem::path folder = temp / fmt::format("Lumo-{}-update-{}", version_for_name(version), base::new_uuid_v4());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error::from_error_code(fmt::format("{}: {}", folder.string(), ec.message()), ec);
  for (const UpdateMember& member : kUpdateMembers) {
    if (auto written = write_member(folder / member.name, files->at(std::string(member.name))); !written) {
      // A half-written update must not stay behind, as the caller gets no path by which to remove
      // it.
      remove_unpacked_update(folder);
      return written.error();
    }
  }
  return folder;
}

Result<StagedInstaller> start_installer_process(const std::filesystem::path& folder,
                                                const std::filesystem::path& program_folder, bool restart,
                                                bool suspended) {
  // These checks run in both modes: when staging, to report a problem early, and again at release,
  // since the files or the permissions may have changed in between.
  for (const UpdateMember& member : kUpdateMembers) {
    std::filesystem::path file = folder / member.name;
    if (::access(file.c_str(), R_OK) != 0)
      return Error(fmt::format("couldn't start {}: {}", folder.string(), std::strerror(errno)));
  }
  if (::access(program_folder.c_str(), W_OK) != 0)
    return Error(fmt::format("couldn't start {}: {}: {}", folder.string(), program_folder.string(), std::strerror(errno)));
  StagedInstaller installer{.folder = folder, .program_folder = program_folder, .restart = restart};
  // The unpacked folder stays on disk for the later release.
  if (suspended) return installer;
  std::array<platform::ProgramFile, kUpdateMembers.size()> files;
  for (std::size_t i = 0; i < kUpdateMembers.size(); ++i)
    files[i] = platform::ProgramFile{.name = std::string(kUpdateMembers[i].name),
                                     .source = folder / kUpdateMembers[i].name,
                                     .executable = kUpdateMembers[i].executable};
  Result<void> replaced = platform::replace_program_files(program_folder, files);
  // Removed whether or not the replacement worked. The installer returned below then names a
  // folder that is gone.
  remove_unpacked_update(folder);
  if (!replaced) return replaced.error();
  return installer;
}

void remove_unpacked_update(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);  // best effort: a folder left under the temporary folder is swept by the system
}

void StagedInstallerSlot::stage_installer(StagedInstaller installer) {
  std::lock_guard guard(m_mutex);
  // Staging the same folder again must not delete the files the new entry needs.
  if (m_staged && m_staged->folder != installer.folder) remove_unpacked_update(m_staged->folder);
  m_staged = std::move(installer);
}

bool StagedInstallerSlot::discard_staged_installer() {
  std::lock_guard guard(m_mutex);
  if (!m_staged) return false;
  remove_unpacked_update(m_staged->folder);
  m_staged.reset();
  return true;
}

// Empties the slot before it tries, so a failed install is not tried again. `failure` is left
// untouched when nothing was staged.
bool StagedInstallerSlot::release_staged_installer(std::string* failure) {
  std::lock_guard guard(m_mutex);
  if (!m_staged) return false;
  StagedInstaller staged = std::move(*m_staged);
  m_staged.reset();
  auto installed = start_installer_process(staged.folder, staged.program_folder, staged.restart, false);
  if (!installed) {
    if (failure) *failure = installed.error().message();
    // Needed when the access checks failed, because start_installer_process then returns before
    // its own clean-up; after a failed replacement the folder is already gone and this does
    // nothing.
    remove_unpacked_update(staged.folder);
    return false;
  }
  return true;
}

bool StagedInstallerSlot::installer_staged() const {
  std::lock_guard guard(m_mutex);
  return m_staged.has_value();
}

// Ask before the release: that empties the slot, and the answer is false from then on.
bool StagedInstallerSlot::restart_staged() const {
  std::lock_guard guard(m_mutex);
  return m_staged && m_staged->restart;
}

}  // namespace lumo::backend
