// The hand-over of a chat to an agent session that has never seen it: the chat moved to another
// agent, its agent's earlier session could not be reopened, or it is a fork of another chat. The
// whole conversation is written as a Markdown file into the folder the new session works in, and
// the new session gets a short text that orders it to read that file first, with the latest
// messages, the chat's task list and the files its workspace changed. Also the small readings of
// a transcript that decide when a chat has anything to hand over.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"
#include "store/ChatTasks.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::snapshot {

enum class HandoffMode {
  TakeOver,      // the chat moved to another agent
  FreshSession,  // the agent's earlier session is gone
  Fork,          // the chat is a fork of another
};

// What the hand-over reads besides the transcript: the data folder, git for the workspace's
// changed files (none: no such section), and the agents' own task lists for chats without
// "tasks.json".
struct HandoffSources {
  const platform::DataFolder& data;
  const workspace::GitRunner* git;
  store::TodoSource todos;
};

// The folder and the ignore file in the work folder that hold the conversation file.
inline constexpr std::string_view kUploadsFolder = ".lumo-uploads";

// "handoff-" and the chat id's first eight ASCII letters and digits, then ".md".
std::string handoff_file_name(std::string_view sid);

// Writes the conversation (`entries`: for a fork, the entries up to the fork point) into
// "<work folder>/.lumo-uploads/" and returns the hand-over text; the chat's task list, its
// workspace and, for a chat handed over from another, the conversation before the hand-over are
// read in `project`, as the caller looked it up. Never fails: a file that can't be
// written drops the order to read it, a missing task list or workspace its section.
std::string build_handoff_context(const HandoffSources& sources, const platform::ProjectDir& project,
                                  const records::Session& chat,
                                  const std::vector<nlohmann::ordered_json>& entries,
                                  const std::filesystem::path& work_folder, HandoffMode mode);

// The same over the chat's whole transcript.
std::string handoff_context_for_chat(const HandoffSources& sources, const platform::ProjectDir& project,
                                     const records::Session& chat, const std::filesystem::path& work_folder,
                                     HandoffMode mode);
// The same, the project looked up first; a project without a data folder gives the text of no
// entries, without a task list or workspace section.
std::string handoff_context_for_chat(const HandoffSources& sources, std::string_view project_folder,
                                     const records::Session& chat, const std::filesystem::path& work_folder,
                                     HandoffMode mode);

// For a chat that another chat handed over to: writes the conversation before the hand-over into
// "<work folder>/.lumo-uploads/" under the name the hand-over gave it, as the hand-over wrote it
// for the chat's agent, whose session refers to it (a fork that copies that session works in
// another folder). Nothing for a chat not handed over or a file that can't be written.
void write_handed_over_conversation(const platform::DataFolder& data, const platform::ProjectDir& project,
                                    const records::Session& chat, const std::filesystem::path& work_folder);

// The "handoff" entry's sentence: "Continuing with <to> — it got the conversation from <from>",
// or, when the agent's own session was lost, "Couldn't reopen <from>'s own session — gave it the
// conversation instead".
std::string agent_handoff_sentence(bool lost, std::string_view from, std::string_view to);

// Whether the latest turn (from the last "user" entry the voice did not relay) holds a "tool"
// entry.
bool last_turn_has_tool_use(const std::vector<nlohmann::ordered_json>& entries);

// Whether the chat's transcript holds a real exchange: a "tool" or "agent" entry, or two "user"
// entries, once the turns that only ended in a plan's "model_unavailable" are taken out.
bool has_prior_exchange(const platform::DataFolder& data, std::string_view project_folder, std::string_view sid);

}  // namespace lumo::snapshot
