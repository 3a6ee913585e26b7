/*
 * Stores what was learned about two indexes, the kept one and the user's, each under the checksum
 * of the index it describes, so that a reader can tell whether the record still fits. The kept
 * index's record is JSON beside that index; the user index's is length-prefixed text in the git
 * folder. A record that doesn't parse completely counts as absent.
 */
#include "snapshot/detail/KeptIndexState.h"

#include "base/Digest.h"
#include "base/JsonTree.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "snapshot/detail/CacheFile.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::snapshot::detail {

namespace fs = std::filesystem;

namespace {

// Appends to the file name: "lumo-snapshot-index" gives "lumo-snapshot-index.state".
fs::path state_path(const fs::path& index) {
  fs::path path = index;
  path += ".state";
  return path;
}

}  // namespace

// Reads the hash git puts at the end of an index instead of hashing the file. With `hash_bytes`
// 20, a file of 1000 bytes is read from offset 980 and gives 40 hexadecimal digits; one below 32
// bytes can't hold header and hash and gives none.
std::optional<std::string> index_checksum(const fs::path& index, std::size_t hash_bytes) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(index, ec);
  if (ec || hash_bytes == 0 || size < hash_bytes + 12) return std::nullopt;
  auto file = platform::open_read(index);
  if (!file) return std::nullopt;
  std::string bytes(hash_bytes, '\0');
  auto read = platform::read_at(*file, size - hash_bytes, bytes.data(), hash_bytes);
  if (!read || *read != hash_bytes) return std::nullopt;
  // Git leaves the hash all zero when index.skipHash is set. Such a value would be the same for
  // every index and identify none.
  if (bytes.find_first_not_of('\0') == std::string::npos) return std::nullopt;
  return base::hex_lower(bytes);
}

std::optional<KeptIndexState> read_kept_index_state(const fs::path& index) {
  const std::optional<nlohmann::ordered_json> parsed = detail::read_cache_object(state_path(index), 1);
  if (!parsed) return std::nullopt;
  const nlohmann::ordered_json& json = *parsed;
  auto checksum = json.find("checksum");
  auto tree = json.find("tree");
  auto folders = json.find("folders");
  if (checksum == json.end() || !checksum->is_string() || tree == json.end() || !tree->is_string() || folders == json.end() ||
      !folders->is_array())
    return std::nullopt;
  KeptIndexState state{checksum->get<std::string>(), tree->get<std::string>(), {}, false};
  // Optional, unlike the other members: when it is missing or no boolean, `unchanged` stays false.
  if (auto unchanged = json.find("unchanged"); unchanged != json.end() && unchanged->is_boolean())
    state.unchanged = unchanged->get<bool>();
  for (const auto& folder : *folders) {
    // One bad entry voids the record, since a folder set with a gap would look complete.
    if (!folder.is_string()) return std::nullopt;
    state.folders.insert(folder.get<std::string>());
  }
  if (state.checksum.empty() || state.tree.empty()) return std::nullopt;
  return state;
}

namespace {

fs::path user_index_state_path(const fs::path& git_dir) { return git_dir / "lumo-user-index.state"; }

// "<length> " then the bytes, so that any bytes can follow.
void put_piece(std::string& out, std::string_view bytes) {
  // "abc" becomes "3 abc" and empty text "0 ".
  out += std::to_string(bytes.size());
  out.push_back(' ');
  out += bytes;
}

std::optional<std::string> take_piece(std::string_view& in) {
  const std::size_t space = in.find(' ');
  // At most 19 digits, so the sum below can't overflow 64 bits.
  if (space == std::string_view::npos || space == 0 || space > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : in.substr(0, space)) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  in.remove_prefix(space + 1);
  // A length beyond what is left means the file was cut short.
  if (length > in.size()) return std::nullopt;
  std::string piece(in.substr(0, length));
  in.remove_prefix(length);
  return piece;
}

}  // namespace

void write_kept_index_state(const fs::path& index, const KeptIndexState& state) {
  nlohmann::json record = {{"v", 1},
                            {"checksum", state.checksum},
                            {"tree", state.tree},
                            {"folders", state.folders},
                            {"unchanged", state.unchanged}};
  // Names that aren't valid UTF-8 would make `dump` throw; their bad bytes are replaced instead.
  write_cache_file(state_path(index), record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<UserIndexState> read_user_index_state(const fs::path& git_dir) {
  const std::optional<std::string> text = detail::read_cache_file(user_index_state_path(git_dir));
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  if (!rest.starts_with("lumo-user-index 1\n")) return std::nullopt;
  rest.remove_prefix(std::string_view("lumo-user-index 1\n").size());
  UserIndexState state;
  // The fields carry no names, so this order must stay the same as in `write_user_index_state`.
  for (std::string* field : {&state.checksum, &state.head, &state.changes, &state.unmerged}) {
    auto piece = take_piece(rest);
    if (!piece) return std::nullopt;
    *field = std::move(*piece);
  }
  // `changes` and `unmerged` may be empty, but bytes after the last piece make the record invalid.
  if (!rest.empty() || state.checksum.empty() || state.head.empty()) return std::nullopt;
  return state;
}

void write_user_index_state(const fs::path& git_dir, const UserIndexState& state) {
  std::string text = "lumo-user-index 1\n";
  for (const std::string* field : {&state.checksum, &state.head, &state.changes, &state.unmerged})
    put_piece(text, *field);
  write_cache_file(user_index_state_path(git_dir), text);
}

void remove_user_index_state(const fs::path& git_dir) {
  std::error_code ec;
  // The error is ignored; a missing file is no error anyway.
  fs::remove(user_index_state_path(git_dir), ec);
}

void remove_kept_index_state(const fs::path& index) {
  std::error_code ec;
  fs::remove(state_path(index), ec);
}

void add_folders_of(std::set<std::string>& folders, std::string_view path) {
  // The empty string stands for the top folder and is added for every path.
  folders.emplace();
  // Goes from the deepest folder up: "a/b/c.txt" adds "a/b", then "a". It stops at a folder
  // already in the set, because that folder's parents were added along with it; this holds only
  // for a set filled through this function.
  for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1))
    if (!folders.emplace(path.substr(0, slash)).second) break;
}

}  // namespace lumo::snapshot::detail
