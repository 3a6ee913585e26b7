// A project's first read, run as turns of a chat: Claude Code and OpenCode run their own "/init"
// and are then asked for a short spoken summary; the other agents get one request to read the
// project, write their instruction file and end with the summary. Also the set of chats whose
// read runs, which the turn runner consults so that no project-note request rides on a read.
#pragma once

#include "base/LockedTextSet.h"
#include "chains/ProjectNote.h"
#include "platform/Forward.h"
#include "records/HarnessId.h"
#include "turn/ChatRelay.h"
#include "turn/TurnNeighbours.h"

#include <string>
#include <string_view>

namespace lumo::workspace {
class GitRunner;
}
namespace lumo::turn {
class ProjectReadStarter;
class TurnRunner;
}  // namespace lumo::turn

namespace lumo::chains {

inline constexpr std::string_view kReadUserEntry = "Read this project first";
inline constexpr std::string_view kInitRequest = "/init";
inline constexpr std::string_view kOwnFilesNote =
    "The `.claude/skills/lumo-agent` and `.agents/skills/lumo-agent` folders are Lumo's own files, not part of the "
    "project — leave them out.";

// Whether the agent has an "/init" of its own that writes its instruction file.
bool agent_has_init(records::HarnessId agent);
// The request after "/init": the spoken summary, with the note on Lumo's own files.
std::string read_summary_request();
// The one request of an agent without "/init": read, write the instruction file, end with the summary.
std::string read_project_request(records::HarnessId agent);

// The last non-empty piece of the text split at "\n\n", trimmed; empty when there is none.
std::string last_paragraph(std::string_view text);

// The chats whose first read runs now.
class ProjectReadChats {
 public:
  void set(std::string_view sid, bool on) { m_chats.set(sid, on); }
  bool running(std::string_view sid) const { return m_chats.contains(sid); }

 private:
  base::LockedTextSet m_chats;
};

// The read's turns through the turn runner, each waited for on the calling thread.
class ProjectReadTurns final : public turn::ProjectReads {
 public:
  // All must outlive this.
  ProjectReadTurns(turn::TurnRunner& runner, const workspace::GitRunner& git, ProjectReadChats& chats)
      : m_runner(runner), m_git(git), m_chats(chats) {}

  void set_project_read_chat(std::string_view sid, bool on) override;
  Result<std::optional<std::string>> project_read_turn(std::string_view folder, std::string_view sid,
                                                       std::atomic<bool>& stopped) override;
  void save_project_read_note(std::string_view folder, std::string_view sid, std::string_view summary) override;

 private:
  turn::TurnRunner& m_runner;
  const workspace::GitRunner& m_git;
  ProjectReadChats& m_chats;
};

class AutoContinue;

// What the turn runner asks of the reads, the project notes and the continuation after a usage
// limit: whether a read waits for the chat's turn to end, whether one runs in the chat, the note
// request for a chat's request and the save of the agent's answer, and the continuation's count,
// setting and plan.
class ProjectReadHooks final : public turn::ChainHooks {
 public:
  // `chats` must outlive this.
  explicit ProjectReadHooks(const ProjectReadChats& chats) : m_chats(chats) {}
  // The reads that wait; until it is set none does. It must outlive this.
  void set_starter(const turn::ProjectReadStarter& starter) { m_starter = &starter; }
  // The project notes; until they are set no request is made and no answer saved. They must
  // outlive this.
  void set_notes(ProjectNotes& notes) { m_notes = &notes; }
  // The continuation after a usage limit; until it is set no chat is continued. It must outlive
  // this.
  void set_auto_continue(AutoContinue& resume) { m_resume = &resume; }

  bool project_read_pending(std::string_view folder, std::string_view sid) override;
  bool project_read_running(std::string_view sid) override;
  std::optional<std::string> project_note_request(std::string_view folder, std::string_view sid) override;
  void save_project_note(std::string_view folder, std::string_view sid, std::string_view note) override;
  std::uint32_t take_auto_continue_count(std::string_view sid) override;
  bool auto_continue_on() override;
  std::optional<std::string> save_auto_continue(std::string_view folder, std::string_view sid,
                                                records::HarnessId agent, std::string_view account,
                                                std::uint64_t reset_ms, std::uint32_t count) override;

 private:
  const turn::ProjectReadStarter* m_starter = nullptr;
  ProjectNotes* m_notes = nullptr;
  AutoContinue* m_resume = nullptr;
  const ProjectReadChats& m_chats;
};

}  // namespace lumo::chains
