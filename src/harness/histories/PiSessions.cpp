/*
 * Finds pi's session files for a project by turning the project folder into pi's folder name and
 * walking that one folder for ".jsonl" files. The listing reads each file's summary through the
 * shared index, while the lookup by id parses first lines directly and needs no index. Both walk
 * with an error code instead of exceptions, so a project without a session folder gives an empty
 * answer.
 */
#include "harness/histories/PiSessions.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/detail/FirstLine.h"
#include "harness/histories/AgentStoreAccess.h"
#include "store/FolderMatch.h"
#include "store/IncrementalReaders.h"
#include "store/SessionLineSummaries.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::harness {

namespace {

constexpr std::size_t kPiNameLength = 80;

std::filesystem::path pi_project_sessions(const std::filesystem::path& sessions, std::string_view folder) {
  return sessions / pi_session_dir_name(store::folder_match_text(folder));
}

}  // namespace

std::string pi_session_dir_name(std::string_view folder) {
  // Only leading separators are dropped. A trailing one becomes a dash, so "/home/a/" gives
  // "--home-a---", and a folder made of separators alone gives "----".
  std::size_t start = folder.find_first_not_of("/\\");
  folder = start == std::string_view::npos ? std::string_view() : folder.substr(start);
  std::string name = "--";
  for (char c : folder) name += (c == '/' || c == ':' || c == '\\') ? '-' : c;
  name += "--";
  return name;
}

std::vector<store::AgentChat> pi_sessions_for_project(store::AgentIndexCache& index,
                                                      const std::filesystem::path& sessions, std::string_view folder) {
  std::vector<store::AgentChat> chats;
  std::error_code ec;
  std::filesystem::directory_iterator it(pi_project_sessions(sessions, folder), ec), end;
  // A failed step sets ec and ends the walk; the chats gathered until then are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    if (file.extension() != ".jsonl") continue;
    const auto meta = store::read_pi_meta_incremental(index, file, store::pi_listing_keep_reading);
    if (!meta || !meta->head || meta->bad) continue;
    store::AgentChat chat;
    chat.id = meta->id;
    // A first request whose preview comes out empty counts as none, so the chat falls through to
    // the fixed title.
    if (!meta->name.empty())
      chat.title = base::truncate_ellipsis(meta->name, kPiNameLength);
    else if (std::string preview = store::first_line_preview(meta->first_user); !preview.empty())
      chat.title = std::move(preview);
    else
      chat.title = "pi session";
    chat.cwd = meta->cwd;
    chat.model = meta->model;
    chat.created = meta->created_ms;
    chat.updated = file_time_ms(file);
    chat.msg_count = meta->msg_count;
    chat.harness = records::HarnessId::Pi;
    chats.push_back(std::move(chat));
  }
  return chats;
}

std::optional<std::filesystem::path> pi_session_file(const std::filesystem::path& sessions, std::string_view folder,
                                                     std::string_view id) {
  std::error_code ec;
  std::filesystem::directory_iterator it(pi_project_sessions(sessions, folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".jsonl") continue;
    const auto header = detail::first_line_json(it->path());
    if (!header) continue;
    // A header without the id is passed over and the walk goes on; the first file that matches
    // wins.
    const std::string* found = base::string_member(*header, "id");
    if (found && *found == id) return it->path();
  }
  return std::nullopt;
}

}  // namespace lumo::harness
