/*
 * Works out whether a chat is offered the project's first read and names the instruction file
 * concerned. project_read_status settles the agent first, because the file name, the instruction
 * check and the read mark all depend on it. The folder checks take error codes, so a failed look
 * at the disk counts as nothing found.
 */
#include "store/ProjectReadOffer.h"

#include "base/Ids.h"
#include "records/HarnessId.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/ReadMarks.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace lumo::store {

namespace fs = std::filesystem;

namespace {

// Entries that do not make a folder a project worth reading.
constexpr std::array<std::string_view, 5> kNotProjectEntries = {".git", ".agents", ".claude", ".DS_Store",
                                                                 ".lumo-uploads"};

}  // namespace

bool has_project_files(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Names are compared whole: a folder with only ".git" gives false, while ".github" or
    // "main.cpp" ends the walk with true.
    if (std::ranges::find(kNotProjectEntries, name) == kNotProjectEntries.end()) return true;
  }
  return false;
}

std::string_view instruction_file_name(records::HarnessId agent) {
  if (agent == records::HarnessId::Claude) return "CLAUDE.md";
  if (agent == records::HarnessId::Gemini) return "GEMINI.md";
  return "AGENTS.md";
}

bool instruction_files(const fs::path& folder, records::HarnessId agent) {
  std::error_code error;
  if (fs::exists(folder / instruction_file_name(agent), error)) return true;
  return agent == records::HarnessId::Claude && fs::exists(folder / ".claude" / "CLAUDE.md", error);
}

ReadOffer project_read_status(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                              const std::optional<std::string>& harness) {
  if (!base::is_valid_chat_id(sid)) return {};
  const auto chat = load_session(data, folder, sid);
  if (!chat) return {};
  std::optional<records::HarnessId> agent;
  if (harness) agent = records::parse_harness_id(*harness);
  // A harness text that parses to no agent falls back to the chat's own.
  if (!agent) agent = records::parse_harness_id(chat->harness);
  if (!agent) return {};
  ReadOffer answer{false, std::string(instruction_file_name(*agent))};
  // A chat with messages still gets the file name, only without the offer.
  if (chat->msg_count != 0) return answer;
  const fs::path work = chat_work_folder(data, folder, *chat);
  // Files are looked for in the chat's work folder, but the mark goes by the project folder and
  // agent.
  answer.offer = has_project_files(work) && !instruction_files(work, *agent) &&
                 !project_read_marked(data, folder, *agent);
  return answer;
}

}  // namespace lumo::store
