/*
 * Records which process runs a chat's agent, and after a restart uses that record to settle chats
 * whose turn was cut off. note_agent_process and forget_agent_process write and remove one small
 * JSON file in the chat's folder. resume_after_restart goes through the chats still marked
 * "running": it ends the process the file names, appends the interrupted entry to the transcript
 * and only then sets the record to "idle". The start time is stored beside the pid because a
 * system reuses pids.
 */
#include "turn/InterruptedTurns.h"

#include "base/Clock.h"
#include "base/LogFailure.h"
#include "harness/acp/AcpTurn.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessTree.h"
#include "store/ChatFolders.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace lumo::turn {

static std::optional<std::filesystem::path> agent_process_path(const platform::DataFolder& data, std::string_view folder,
                                                              std::string_view sid) {
  auto dir = store::session_dir(data, folder, sid);
  if (!dir) return std::nullopt;
  return *dir / kAgentProcessFile;
}

void note_agent_process(const platform::DataFolder& data, std::string_view folder, std::string_view sid, int pid) {
  auto path = agent_process_path(data, folder, sid);
  auto start = platform::process_start_time(pid);
  // Without a start time no note is written, since end_left_agent needs both numbers to recognise
  // the process.
  if (!path || !start || pid <= 0) return;
  nlohmann::ordered_json note = nlohmann::ordered_json::object();
  note["pid"] = pid;
  note["start"] = *start;
  base::log_failure(data.log(), "saving an interrupted turn note",
                    platform::write_file_atomic(*path, note.dump(), platform::WriteAccess::Private,
                                                platform::Durability::Buffered, data.clock(), data.log()));
}

void forget_agent_process(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  auto path = agent_process_path(data, folder, sid);
  // With an error code passed in, a missing file or a failed removal does not throw.
  std::error_code ec;
  if (path) std::filesystem::remove(*path, ec);
}

// Ends the agent process the chat's note names, when it is still that process.
static void end_left_agent(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  auto path = agent_process_path(data, folder, sid);
  if (!path) return;
  std::ifstream in(*path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, a missing, empty or broken file parses to a discarded value, which is not
  // an object: no process is touched and the file is only removed.
  const auto note = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (note.is_object() && note.contains("pid") && note["pid"].is_number_integer() && note.contains("start") &&
      note["start"].is_number_unsigned()) {
    const auto pid = note["pid"].get<platform::Pid>();
    const auto start = note["start"].get<platform::StartTime>();
    if (auto root = platform::ProcessHandle::open_if_same(pid, start)) {
      // The descendants are collected while the root is still held and not yet ended, as ending it
      // first could leave its children with no parent to find them by.
      std::vector<platform::ProcessHandle> handles = platform::process_descendants(pid, start);
      handles.push_back(std::move(*root));
      platform::terminate_and_wait(handles, data.clock());
    }
  }
  forget_agent_process(data, folder, sid);
}

nlohmann::ordered_json interrupted_entry(std::string_view harness, std::uint64_t now_ms) {
  auto agent = records::parse_harness_id(harness);
  // An id that does not parse still gives a readable sentence: "Lumo was closed while the agent
  // was working."
  const std::string name = agent ? std::string(harness::acp::harness_display_name(*agent)) : std::string("the agent");
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["kind"] = "interrupted";
  entry["text"] = "Lumo was closed while " + name + " was working.";
  entry["continue"] = std::string(kInterruptedContinue);
  entry["ts"] = now_ms;
  return entry;
}

std::vector<std::string> resume_after_restart(const platform::DataFolder& data, std::string_view folder,
                                              const std::vector<records::Session>& chats,
                                              const std::function<bool(std::string_view sid)>& running_now) {
  std::vector<std::string> marked;
  for (const records::Session& chat : chats) {
    if (chat.status != "running" || running_now(chat.id)) continue;
    // Comes before the transcript entry, so the left agent is ended even when that write fails and
    // the chat stays "running".
    end_left_agent(data, folder, chat.id);
    const nlohmann::ordered_json entry = interrupted_entry(chat.harness, data.clock().now_unix_ms());
    // The note goes first: when it can't be written the chat stays "running", so the next start
    // tries again rather than leaving an idle chat with no word of what happened.
    if (!store::append_transcript_note(data, folder, chat.id, {entry})) {
      data.log().line("[lumo] couldn't note the interrupted turn of chat " + chat.id);
      continue;
    }
    // A turn of this run claims its chat before its record says "running": one that took the
    // chat meanwhile is seen here, under the chat's lock, and keeps its status.
    store::update_session(data, folder, chat.id, [&](records::Session& stored) {
      if (stored.status != "running" || running_now(chat.id)) return store::Save::No;
      stored.status = "idle";
      stored.updated = data.clock().now_unix_ms();
      return store::Save::Yes;
    });
    // The id counts once its entry is in the transcript, whatever the status update above decided.
    marked.push_back(chat.id);
  }
  return marked;
}

}  // namespace lumo::turn
