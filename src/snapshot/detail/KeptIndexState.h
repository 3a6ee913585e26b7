// What the snapshot code remembers of its kept private index from one snapshot to the next: the
// index file's own trailing checksum as the snapshot left it, the tree it holds, and the folders
// that hold its paths (none of them had an attributes file then). It describes an index only
// while that index still ends in the same checksum; a state file is written only for an index
// to which no attribute applied.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumo::snapshot::detail {

struct KeptIndexState {
  std::string checksum;           // the index file's last bytes, in hex
  std::string tree;               // the tree the index holds
  std::set<std::string> folders;  // every folder holding a path of the index, "" for the top
  bool unchanged = false;         // the update that wrote it found nothing changed

  bool operator==(const KeptIndexState&) const = default;
};

// The hex of the last `hash_bytes` bytes of an index file: git's checksum of all before them.
// None when the file can't be read or is too short, or when the checksum is all zeros (git
// versions that can leave it out write zeros).
std::optional<std::string> index_checksum(const std::filesystem::path& index, std::size_t hash_bytes);
// "<index>.state": read back only when whole and of this version; written through a temporary
// file and a rename, failures ignored (the state is a cache); removed, failures ignored.
std::optional<KeptIndexState> read_kept_index_state(const std::filesystem::path& index);
void write_kept_index_state(const std::filesystem::path& index, const KeptIndexState& state);
void remove_kept_index_state(const std::filesystem::path& index);
// What the user's index differed from HEAD by, remembered for the next snapshot: git's raw
// differences and its unmerged entries, for the index with `checksum` against `head`. Kept in
// "lumo-user-index.state" in the git folder, in the same way as the index state.
struct UserIndexState {
  std::string checksum;
  std::string head;
  std::string changes;   // "diff-index --cached --raw -z" output
  std::string unmerged;  // "ls-files -z -u" output
};
std::optional<UserIndexState> read_user_index_state(const std::filesystem::path& git_dir);
void write_user_index_state(const std::filesystem::path& git_dir, const UserIndexState& state);
void remove_user_index_state(const std::filesystem::path& git_dir);

// Every folder above each path ("a/b/c" gives "a" and "a/b"), and "".
void add_folders_of(std::set<std::string>& folders, std::string_view path);

}  // namespace lumo::snapshot::detail
