// A folder whose entries can't be renamed or removed, for tests of what Lumo does when the system
// won't let it change a file.
#pragma once

#include "platform/ProcessCommand.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lumo::testing {

// Immutable for root (whom permissions don't stop), without write permission for others. Undone
// when it goes.
class UnchangeableFolder {
 public:
  explicit UnchangeableFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {
    m_ok = ::geteuid() == 0 ? chattr("+i") : ::chmod(m_folder.c_str(), 0555) == 0;
  }
  ~UnchangeableFolder() {
    if (::geteuid() == 0)
      chattr("-i");
    else
      ::chmod(m_folder.c_str(), 0755);
  }
  UnchangeableFolder(const UnchangeableFolder&) = delete;
  UnchangeableFolder& operator=(const UnchangeableFolder&) = delete;

  // The folder could be made unchangeable here (chattr needs a file system that keeps the flag).
  bool ok() const { return m_ok; }

 private:
  bool chattr(const char* flag) {
    platform::ProcCommand command("chattr");
    command.args({flag, m_folder.string()}).set_stdin(platform::Stdio::Null);
    auto output = platform::command_output(command);
    return output && output->status.success();
  }
  std::filesystem::path m_folder;
  bool m_ok = false;
};

}  // namespace lumo::testing
