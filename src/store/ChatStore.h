// A project's chats: each chat's record `session.json` in its chat folder, loaded, saved, listed
// and changed on disk with nothing cached in memory. Every change of an existing record runs
// under that chat's lock (update_session), so two threads or processes changing different
// fields of one chat lose neither change.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Session.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

class ChatsBeingMade;
struct ChatInMaking;

// Whether the chat's folder holds a record file, whether it reads or not: a chat whose record was
// damaged (cut short, emptied, edited by hand) still owns its id and its transcript, so nothing
// may make a new chat over it.
bool session_file_exists(const platform::DataFolder& data, std::string_view folder, std::string_view sid);

// The chat's record; nullopt when `sid` is not a valid chat id, the project has no data folder,
// or the file is missing, unreadable or does not parse. The chat folder is not created.
std::optional<records::Session> load_session(const platform::DataFolder& data, std::string_view folder,
                                             std::string_view sid);

std::optional<records::Session> load_session(const platform::ProjectDir& project, std::string_view sid);

// Writes the whole record as its chat's `session.json` (creating the chat folder), under the
// chat's lock. For records just made (a new or imported chat); a change to an existing chat goes
// through update_session. Failures are dropped and leave the old file as it was.
void save_session(const platform::DataFolder& data, std::string_view folder, const records::Session& session);
void save_session(const platform::ProjectDir& project, const records::Session& session);

enum class Save { No, Yes };
using SessionChange = std::function<Save(records::Session& session)>;

// Loads the chat's record under its lock, lets `change` edit it and, when it answers Save::Yes,
// replaces the file before the lock is released. Gives the record as changed (saved or not);
// nullopt when there is no readable record. A chat folder that was deleted meanwhile is not
// brought back: the save then fails and is dropped.
std::optional<records::Session> update_session(const platform::DataFolder& data, std::string_view folder,
                                               std::string_view sid, const SessionChange& change);
std::optional<records::Session> update_session(const platform::ProjectDir& project, std::string_view sid,
                                               const SessionChange& change);
// The same with the save's durability chosen: a change that a synced save of the same record
// follows at once may leave its own write to the system (the record is replaced whole either way,
// and a process that dies after the call leaves it saved).
std::optional<records::Session> update_session(const platform::ProjectDir& project, std::string_view sid,
                                               const SessionChange& change, platform::Durability durability);

// A change the caller must know the outcome of: like update_session, but `change` may refuse
// (its error comes back and nothing is saved), and a save that fails is an error too. Error "no
// such session" when the chat has no readable record.
using CheckedSessionChange = std::function<Result<Save>(records::Session& session)>;
Result<records::Session> change_session(const platform::DataFolder& data, std::string_view folder,
                                        std::string_view sid, const CheckedSessionChange& change);
// Writes the whole record as save_session does, reporting a failed write.
Result<void> save_session_checked(const platform::DataFolder& data, std::string_view folder,
                                  const records::Session& session);

// A new idle chat with a random id, saved; returned also when the save failed.
records::Session create_session(const platform::DataFolder& data, std::string_view folder,
                                std::string_view harness);
records::Session create_session(const platform::ProjectDir& project, std::string_view harness);
// The same for a chat the application makes: it is marked as being made (store/ChatsBeingMade.h)
// before its first save, so the empty-chat sweep leaves it while its making goes on.
ChatInMaking create_session(ChatsBeingMade& being_made, const platform::DataFolder& data,
                            std::string_view folder, std::string_view harness);
ChatInMaking create_session(ChatsBeingMade& being_made, const platform::ProjectDir& project,
                            std::string_view harness);

// The project's readable chats, newest `updated` first (ties keep the folder's listing order).
// Imported chats whose agent session is listed in agent_internal.json are left out. Hidden and
// archived chats are listed; callers filter them.
std::vector<records::Session> list_sessions(const platform::DataFolder& data, std::string_view folder);
std::vector<records::Session> list_sessions(const platform::ProjectDir& project);

// The project folder of the first project (in listing order) that holds a readable record of
// the chat with a non-empty "folder".
std::optional<std::string> find_session_in_any_project(const platform::DataFolder& data,
                                                       std::string_view sid);

}  // namespace lumo::store
