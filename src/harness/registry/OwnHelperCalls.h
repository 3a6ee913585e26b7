// Whether an agent's tool call does nothing but run one of Lumo's helper tool copies with plain
// arguments, or read Lumo's own skill file, so the permission cards can let it through without
// asking. Built to fail closed: the command must name the copy exactly, its arguments must be
// plain, every folder on the way must be a real folder of the user's that nobody else may write,
// and the copy must be byte for byte the helper program. The name is checked before and after
// the copy is read (the same device and inode, unchanged), and a verdict is kept only for a file
// whose times are two seconds old: a copy replaced or rewritten since has another identity or
// other times and is hashed again, so a swapped copy is never let through on an old verdict.
// Unlike a system that can lock a running program's file, nothing here stops a process of the
// same user from swapping the copy between this check and the agent's run of it; that is why
// every folder on the way must be one only the user can write.
//
// The app owns one HelperTrust; the install of the copies runs under its lock so no check looks
// at the copies while they are being replaced.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "harness/registry/HelperCopies.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// One tool call as the permission paths see it.
struct HelperToolCall {
  std::string kind;  // only "execute" and "read" can pass
  std::vector<std::string> locations;
  std::optional<std::string> command;
  std::optional<std::string> working_folder;  // the folder the agent works in
};

// What identifies a file's content without reading it: any write, rename over it, or change of
// mode or owner changes one of these.
struct FileFingerprint {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileFingerprint&) const = default;
};

class HelperTrust {
 public:
  explicit HelperTrust(base::Clock& clock) : m_clock(clock) {}

  // True lets the call through without a card. `home_text` is the user's home folder ("" when
  // unknown); `reference` the helper program the copies must equal (helper_exe_path).
  bool is_own_helper_call(const HelperToolCall& call, std::string_view home_text,
                          const std::filesystem::path& reference);

  // True when `path` names the helper tools folder's SKILL.md (as written, normalised), which is
  // genuine: a plain file of one link in the user's own folders.
  bool is_own_skill_file(std::string_view path, std::string_view home_text) const;

  // install_skill_helpers under this object's lock, with the verified copies of the helper tools
  // folder forgotten first.
  Result<bool> install_helpers_locked(const HelperInstall& install);

  // How many times a file's content was read and hashed (a repeated check reads none).
  std::size_t hashes_taken() const { return m_hashes_taken.load(); }

 private:
  struct Verified {
    FileFingerprint fingerprint;
    std::string sha256;
  };

  bool is_own_tool_command(std::string_view command, std::string_view home_text,
                           const std::filesystem::path& reference);
  bool skill_read_check(const HelperToolCall& call, std::string_view home_text) const;
  std::optional<std::string> reference_hash(const std::filesystem::path& reference);
  std::optional<std::string> verified_hash(const std::filesystem::path& path,
                                           std::map<std::string, Verified>& table, bool cache_only_settled);

  base::Clock& m_clock;
  // The verified copies, by path. The install holds this lock while it replaces copies.
  std::mutex m_table_mutex;
  std::map<std::string, Verified> m_table;
  // The reference program's hash, by path; its own lock, never held with the table's.
  std::mutex m_reference_mutex;
  std::map<std::string, Verified> m_references;
  std::atomic<std::size_t> m_hashes_taken = 0;
};

}  // namespace lumo::harness
