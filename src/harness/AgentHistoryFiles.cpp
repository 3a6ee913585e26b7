#include "harness/AgentHistoryFiles.h"

#include "base/Digest.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/PiSessions.h"
#include "platform/FileAccess.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

constexpr int kSessionFileDepth = 5;

// The first line of a file (up to its first line feed) as JSON; none when it can't be read,
// is not UTF-8 or does not parse.
std::optional<ordered_json> first_line_json(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad() || !base::is_valid_utf8(line)) return std::nullopt;
  return base::parse_json_line(line);
}

// The first ".jsonl" file of `folder`, in listing order, whose first line has `key` equal to `id`.
std::optional<std::filesystem::path> file_with_header_id(const std::filesystem::path& folder, std::string_view key,
                                                         std::string_view id) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".jsonl") continue;
    auto header = first_line_json(path);
    if (!header) continue;
    const std::string* value = base::string_member(*header, key);
    if (value && *value == id) return path;
  }
  return std::nullopt;
}

}  // namespace

std::string canonical_folder_key(std::string_view folder) {
  if (auto canonical = platform::canonical_path(std::filesystem::path(std::string(folder))))
    return base::to_valid_utf8(canonical->string());
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return std::string(folder);
}

void collect_session_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& files) {
  if (depth > kSessionFileDepth) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code kind_error;
    if (it->is_directory(kind_error)) {
      collect_session_files(it->path(), depth + 1, files);
    } else if (!kind_error && it->path().extension() == ".jsonl") {
      files.push_back(it->path());
    }
  }
}

std::optional<std::filesystem::path> codex_session_file(const std::filesystem::path& home, std::string_view id) {
  std::vector<std::filesystem::path> files;
  collect_session_files(home / ".codex" / "sessions", 0, files);
  const std::string suffix = "-" + std::string(id) + ".jsonl";
  for (const std::filesystem::path& file : files)
    if (file.filename().string().ends_with(suffix)) return file;
  return std::nullopt;
}

std::optional<std::filesystem::path> antigravity_transcript_path(const std::filesystem::path& gemini_home,
                                                                 std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos || id == "." || id == "..") return std::nullopt;
  for (std::string_view store : {"antigravity-acp", "antigravity-cli"}) {
    std::filesystem::path candidate =
        gemini_home / store / "brain" / std::string(id) / ".system_generated" / "logs" / "transcript.jsonl";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> gemini_chat_folders(const std::filesystem::path& home, std::string_view folder) {
  const std::filesystem::path gemini = home / ".gemini";
  const std::string key = canonical_folder_key(folder);
  std::vector<std::filesystem::path> folders;
  std::ifstream in(gemini / "projects.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in) {
    if (auto registry = base::parse_json(text)) {
      const ordered_json* projects = registry->is_object() && registry->contains("projects") ? &(*registry)["projects"]
                                                                                              : nullptr;
      for (const std::string& spelling : {std::string(folder), key}) {
        const std::string* name = projects ? base::string_member(*projects, spelling) : nullptr;
        // The name is a folder of its own under "tmp": never a path that leads elsewhere.
        if (!name || name->empty() || *name == "." || *name == ".." ||
            name->find_first_of("/\\") != std::string::npos)
          continue;
        folders.push_back(gemini / "tmp" / *name / "chats");
        break;
      }
    }
  }
  folders.push_back(gemini / "tmp" / base::sha256_hex(key) / "chats");
  return folders;
}

std::optional<std::filesystem::path> gemini_session_file(const std::filesystem::path& home, std::string_view folder,
                                                         std::string_view id) {
  for (const std::filesystem::path& chats : gemini_chat_folders(home, folder))
    if (auto path = file_with_header_id(chats, "sessionId", id)) return path;
  return std::nullopt;
}

std::optional<std::filesystem::path> pi_session_file(const std::filesystem::path& pi_agent, std::string_view folder,
                                                     std::string_view id) {
  return file_with_header_id(pi_agent / "sessions" / pi_session_dir_name(canonical_folder_key(folder)), "id", id);
}

std::string antigravity_user_text(std::string_view content) {
  static constexpr std::string_view kOpen = "<USER_REQUEST>";
  static constexpr std::string_view kClose = "</USER_REQUEST>";
  const std::size_t open = content.find(kOpen);
  const std::size_t close = content.find(kClose);
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    return std::string(base::trim(content.substr(open + kOpen.size(), close - open - kOpen.size())));
  const std::size_t metadata = content.find("<ADDITIONAL_METADATA>");
  return std::string(base::trim(content.substr(0, metadata)));
}

}  // namespace lumo::harness
