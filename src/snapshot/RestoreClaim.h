// The process-wide restore registry: one thread at a time restores (or prepares the private
// index of) one repository. A thread claims the repository's git folder and holds the claim for
// the whole operation; another thread that claims the same git folder waits until it is
// released. A thread that already holds the folder gets an empty claim and passes through, so a
// restore may take a snapshot of the folder it restores.
#pragma once

#include "base/Result.h"
#include "snapshot/SnapshotGit.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::snapshot {

// Proof that the calling thread holds one git folder. It is released exactly once: by
// `release_repo_restore` or, at the latest, when it goes. An empty claim releases nothing.
class RestoreClaim {
 public:
  RestoreClaim() = default;
  RestoreClaim(RestoreClaim&& other) noexcept : m_git_dir(std::exchange(other.m_git_dir, std::nullopt)) {}
  RestoreClaim& operator=(RestoreClaim&& other) noexcept;
  RestoreClaim(const RestoreClaim&) = delete;
  RestoreClaim& operator=(const RestoreClaim&) = delete;
  ~RestoreClaim();

  bool empty() const { return !m_git_dir.has_value(); }
  const std::optional<std::string>& git_dir() const { return m_git_dir; }

 private:
  friend RestoreClaim claim_restore_slot(std::string_view git_dir);
  friend void release_repo_restore(RestoreClaim& claim);
  explicit RestoreClaim(std::string git_dir) : m_git_dir(std::move(git_dir)) {}

  std::optional<std::string> m_git_dir;
};

// Claims the git folder text; blocks while another thread holds it (no time limit); an empty
// claim when the calling thread holds it already.
[[nodiscard]] RestoreClaim claim_restore_slot(std::string_view git_dir);
// Claims the repository of the folder; fails when there is none.
Result<RestoreClaim> claim_repo_restore(const GitRunner& git, const std::filesystem::path& folder);
// Empties the claim and, when it held a git folder, gives it back and wakes the waiting threads.
void release_repo_restore(RestoreClaim& claim);
// Whether the calling thread holds the git folder text.
bool thread_holds_restore(std::string_view git_dir);

}  // namespace lumo::snapshot
