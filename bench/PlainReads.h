// Peer work shared by more than one benchmark program: the plainest way to the same bytes.
#pragma once

#include <cstddef>
#include <filesystem>

namespace lumo::bench {

// Lists `chats` and reads each entry's "session.json" whole with fread, parsed by nlohmann's
// DOM; the count of files that hold a JSON object.
std::size_t read_chat_files_nlohmann(const std::filesystem::path& chats);

}  // namespace lumo::bench
