// Writing a snapshot's files and links into the work tree during a restore. Plain files are
// streamed as their raw blob bytes out of one "cat-file --batch" git for all of them, and a
// link's target is its blob's raw bytes from the same stream; files with a filter driver go
// through the driver's checkout side, one git each, and only when the driver works here
// (otherwise they stay as they are and are reported). Each file or link is first made under a
// temporary name in the journal folder (or taken from the files written ahead of the restore) and
// then put in place with every step journalled ahead.
#pragma once

#include "base/Result.h"
#include "snapshot/RestoreJournal.h"
#include "snapshot/SnapshotCompare.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

// A snapshot's files and links written out before its restore begins, under temporary names in
// a folder of their own ("lumo-ready-<uuid>" in the git folder), so that a restore can take them
// instead of reading the blobs itself. Nothing in the work tree changes; the folder goes with the
// object, with every file no restore took.
class ReadyFiles {
 public:
  // The plain files and links among `changes` (other modes are left out), read in one git.
  static Result<ReadyFiles> write(const GitRunner& git, const std::filesystem::path& top,
                                  const std::filesystem::path& git_dir, const std::vector<TreeChange>& changes);
  ReadyFiles(ReadyFiles&& other) noexcept;
  ReadyFiles& operator=(ReadyFiles&&) = delete;
  ReadyFiles(const ReadyFiles&) = delete;
  ReadyFiles& operator=(const ReadyFiles&) = delete;
  ~ReadyFiles();

  struct Ready {
    std::string id;
    std::string mode;
    std::filesystem::path full;  // where it goes, its path checked as it was written
    std::filesystem::path tmp;   // the temporary file or link
  };
  // The temporary file or link holding the change's new content, when one was written for that
  // path, blob and mode.
  std::optional<Ready> file_for(const TreeChange& change) const;

 private:
  explicit ReadyFiles(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  std::filesystem::path m_folder;
  std::map<std::string, Ready, std::less<>> m_files;
};

// Writes the `new_id` blob of each change at its path under `top`: plain files and links (mode
// "120000") first, then the filtered files (`filtered`: path -> driver). A filtered file whose driver can't be used is
// appended to `left` (a T change of one fails instead: a link stands where it must come back).
// A file comes back executable when its mode is "100755". Plain files and links found in `ready`
// are taken from there. The first failure ends the write; the files written before it stay,
// journalled.
Result<void> write_snapshot_files(const GitRunner& git, RestoreJournal& journal, const std::filesystem::path& top,
                                  const std::filesystem::path& git_dir, const std::vector<TreeChange>& changes,
                                  const std::map<std::string, std::string>& filtered, std::vector<std::string>& left,
                                  const ReadyFiles* ready = nullptr);

// Puts the finished temporary file or link `tmp` at `full` (the path `rel`): makes missing folders,
// removes an empty folder standing there, keeps a read-only file read-only, moves the old entry
// aside, and journals each step before it takes it.
Result<void> install_prepared_file(RestoreJournal& journal, std::string_view rel, const std::filesystem::path& full,
                                   const std::filesystem::path& tmp);

// Whether the filter driver name is one Lumo passes to git: not empty, only ASCII letters,
// digits, "-", "." and "_".
bool is_usable_driver_name(std::string_view name);

}  // namespace lumo::snapshot
