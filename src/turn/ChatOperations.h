// The operations on a project's chats that the commands, the voice and the chains share: the chat
// id check before an id names a path, the activation of a chat (it becomes the active chat and the
// windows hear of it), hiding one, making new ones, opening a chat picked outside the hub, and the
// chats the voice opens and starts. Each takes the turn group's services; what making a chat
// active brings along in the groups above (the state the user leaves, the sweep of unused chats,
// the voices) goes through their ActiveChatSides.
#pragma once

#include "base/Result.h"
#include "harness/registry/NewChatAgent.h"
#include "records/Session.h"
#include "store/ChatsBeingMade.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

struct Services;

inline constexpr std::string_view kSessionChangedEvent = "lumo://session-changed";
inline constexpr std::string_view kSessionEventEvent = "lumo://session-event";

// What making a chat or a project active brings along above the turn group. Called on the
// caller's thread; the stand-in does nothing.
class ActiveChatSides {
 public:
  virtual ~ActiveChatSides() = default;
  // The chat became the active one: the state the user leaves keeps it (before the windows hear
  // of it).
  virtual void save_active_chat(const records::Session& /*chat*/) {}
  // Then, once they have: the chats never used are swept.
  virtual void chat_visited() {}
  // No chat is active any more (the active one was hidden, none of its workspace is left).
  virtual void no_chat_active() {}
  // The project became the active one.
  virtual void project_made_active(std::string_view /*folder*/) {}
  // A chat other than the active one was hidden: the chats' voices follow.
  virtual void chats_hidden() {}
};

ActiveChatSides& no_active_chat_sides();

// Refuses an id that could not name a chat folder ("invalid chat id"), before it reaches a path.
Result<void> check_chat_id(std::string_view sid);

// Refuses a project that is no folder ("\"<folder>\" isn't a folder"): a missing, relative or typed
// path ("~/app"), or a file. Only a folder is a project, with chats and a place among the recent ones.
Result<void> check_project_folder(std::string_view folder);

// The chat's record, or `missing` (the caller's own "no such ..." text) when it does not load.
Result<records::Session> load_chat(const Services& services, std::string_view folder, std::string_view sid,
                                   std::string_view missing);

// Makes the chat the active chat and announces it ("lumo://session-changed" with its record).
void activate_chat(Services& services, std::string_view folder, const records::Session& chat);
// The active chat's id, when there is one.
std::optional<std::string> active_chat_id(const Services& services);

// Hides the chat ("no such session" when it has no record). When it was the active chat, the chat
// of the same workspace created last at or before it (else the first after it) that is not
// hidden becomes active and is the result; with none left no chat is active and the windows get
// "lumo://session-changed" with null. Hiding another chat gives nothing.
Result<std::optional<records::Session>> hide_chat(Services& services, std::string_view folder, std::string_view sid);

// A new chat of the agent (its model and effort the agent's defaults) in `workspace`: "new" for a
// new worktree of the project (the project folder itself when none can be made), "main" for the
// project folder, or an existing workspace's id (the project folder when there is none). Saved;
// a failed save is the error. The chat is marked as being made until the caller lets the mark
// go, once the chat is the active one (or its first turn is sent).
Result<store::ChatInMaking> new_chat_session(Services& services, std::string_view folder,
                                             std::string_view harness, std::string_view workspace);

// A new chat of the agent in a new workspace of its own, shown at once: the workspace is reserved
// (its record "creating"), the chat's set-up shows "Getting the latest code…", and the worktree
// is made in the background (workspace_creation_worker), which moves the chat to the project
// folder when git can't make it. Outside a git repository: new_chat_session with "new". Marked
// as being made, as new_chat_session's chat is.
Result<store::ChatInMaking> new_chat_in_reserved_workspace(Services& services, std::string_view folder,
                                                           std::string_view harness);

// The agent a new chat of the project gets when the user names none: the active chat's, the one
// the chat list used last, the user's default, else any ready one (with a note when a preferred
// one was passed over); "No agent is ready — ..." when none is.
Result<harness::NewChatAgent> default_agent_for_new_chat(Services& services, std::string_view folder);

// Opening a chat that the user picked outside the hub (on the tasks board, in the notch's menu, by
// voice): its project made the active one when it is not, the chat shown again when it was hidden,
// then made the active chat (the microphone follows the active chat). `missing` is the error when
// the chat has no record in the project; the project may already be the active one then.
Result<void> open_picked_chat(Services& services, std::string_view folder, std::string_view sid,
                              std::string_view missing);

// A chat made for the voice: its record (it is the active chat now), what was started, and how
// the voice names it ("the new session", with the name of its own workspace when it got one).
struct NewVoiceChat {
  records::Session chat;
  std::string status;
  std::string label;
};

// A chat the voice asked for: the agent a new chat gets, in a new workspace of its own, made the
// active chat; with what was started and how the voice names it. Blocking (git makes the
// worktree).
Result<NewVoiceChat> new_chat_in_project(Services& services, std::string_view folder);

// The chat `target` names among the chats the voice can reach (its id, spaces around it ignored),
// opened and made the active chat, which the microphone follows. The text names the chat: "Current
// session is now <chat>." while a cross-chat voice serves the chats, else "Now talking to <chat> —
// say goodbye briefly; its own voice takes over.". The error is the sentence that says why not.
Result<std::string> open_project_by_voice(Services& services, std::string_view target);

// A chat started from a GitHub item: what to tell the voice, its record's place and the first
// message for its agent.
struct VoiceStartedChat {
  std::string status;
  std::string folder;
  std::string sid;
  std::string prompt;
};

// Starts a new chat, with the agent a new chat gets, in the recent project the words name (the
// active project when they name none), for the open pull request ("pr") or issue ("issue") with
// that number. Blocking: it reads the project's GitHub items.
Result<VoiceStartedChat> new_chat_for_voice(Services& services, std::string_view project_words,
                                            std::string_view kind, std::uint64_t number);

}  // namespace lumo::turn
