/*
 * Reads and writes chats' `session.json` files, and builds the project-wide views on top of them.
 * A lookup by folder and chat id first finds the chat's folder, then reads the file through
 * read_session_file. Writers take the chat's lock and end in write_session_file; for an existing
 * chat the read happens under that same lock. New chats get their record from new_session_record
 * and go to disk through save_session. The ChatListing methods work on whatever chats() returns,
 * which FolderChatListing fills from list_sessions.
 */
#include "store/ChatStore.h"

#include "base/Ids.h"
#include "base/LogFailure.h"
#include "base/Uuid.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "store/ChatDeletion.h"
#include "store/ChatFolders.h"
#include "store/ChatListing.h"
#include "store/ChatTitles.h"
#include "store/ChatsBeingMade.h"
#include "store/detail/RecordFile.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>

namespace lumo::store {

using records::Session;

namespace {

constexpr std::string_view kSessionFile = "session.json";

// The record in a chat's folder; none when its id is not the folder's name (a folder copied by
// hand), as the chat list leaves it out: changes to it would go to the other folder.
std::optional<Session> read_session_file(const std::filesystem::path& file, base::Clock& clock) {
  // Expects a path that ends in the chat's folder and the file name, because the folder's name is
  // taken from the path for the check below.
  auto session = detail::read_record_file(file, records::parse_session_json, clock);
  if (session && session->id != file.parent_path().filename().string()) return std::nullopt;
  return session;
}

// Replaces the file in a folder that must exist; the caller holds the chat's lock. A failure
// leaves the old file in place.
Result<void> write_session_file(const platform::DataFolder& data, const std::filesystem::path& file,
                                const Session& session,
                                platform::Durability durability = platform::Durability::Synced) {
  // The file is replaced in one step, which is why load_session and list_sessions can read without
  // the lock: they meet either the old record or the new one, not a half-written mix.
  return platform::write_file_atomic(file, records::session_json_pretty(session), platform::WriteAccess::Private,
                                     durability, data.clock(), data.log());
}

// One clock reading serves both times, so a new record has `created` equal to `updated`. Nothing
// touches the disk here; saving is up to the caller.
Session new_session_record(base::Clock& clock, std::string_view folder, std::string_view harness) {
  const std::uint64_t now = clock.now_unix_ms();
  Session session;
  session.id = base::new_uuid_v4();
  session.folder = std::string(folder);
  session.harness = std::string(harness);
  session.created = now;
  session.updated = now;
  return session;
}

}  // namespace

bool session_file_exists(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  auto chat = chat_folder_path(data, folder, sid);
  std::error_code ec;
  // With the error code form a lookup that fails counts as no file instead of throwing.
  return chat && std::filesystem::exists(*chat / kSessionFile, ec);
}

std::optional<Session> load_session(const platform::DataFolder& data, std::string_view folder,
                                    std::string_view sid) {
  auto project = chat_project(data, folder, sid);
  if (!project) return std::nullopt;
  return load_session(*project, sid);
}

std::optional<Session> load_session(const platform::ProjectDir& project, std::string_view sid) {
  auto chat = chat_folder_path(project, sid);
  if (!chat) return std::nullopt;
  return read_session_file(*chat / kSessionFile, project.data().clock());
}

void save_session(const platform::DataFolder& data, std::string_view folder, const Session& session) {
  if (auto project = chat_project(data, folder, session.id)) save_session(*project, session);
}

void save_session(const platform::ProjectDir& project, const Session& session) {
  const platform::DataFolder& data = project.data();
  // The folder has to be there before the lock is asked for, since the lock goes with a file
  // inside it. No folder or no lock ends the save without a word to the caller;
  // save_session_checked is the form that tells.
  auto chat = session_dir(project, session.id);
  if (!chat) return;
  auto file = *chat / kSessionFile;
  auto lock = platform::FileLock::acquire(file, data.clock());
  if (!lock) return;
  // The store's callers of this form go on without the change.
  (void)write_session_file(data, file, session);
}

Result<void> save_session_checked(const platform::DataFolder& data, std::string_view folder,
                                  const Session& session) {
  auto project = chat_project(data, folder, session.id);
  // Only the path is worked out here. The folder is made in a step of its own below, so that the
  // reason it could not be made reaches the caller.
  auto chat = project ? chat_folder_path(*project, session.id) : std::nullopt;
  if (!chat) return Error("no chat folder for " + session.id);
  // The cause goes with the failure: a data folder made read-only or a full disk is the user's to mend.
  if (auto made = platform::create_dirs(*chat); !made)
    return Error("The chat's folder could not be made: " + made.error().message(), made.error().kind());
  auto file = *chat / kSessionFile;
  auto lock = platform::FileLock::acquire(file, data.clock());
  if (!lock) return lock.error();
  return write_session_file(data, file, session);
}

// A chat without a folder path, without a regular record file, or with a record that doesn't read
// or carries another id all give the same NotFound error, so callers have one case to handle. A
// lock that can't be had comes back as its own error, which keeps a busy or failing disk apart
// from a chat that doesn't exist.
Result<Session> change_session(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                               const CheckedSessionChange& change) {
  auto chat = chat_folder_path(data, folder, sid);
  if (!chat) return Error("no such session", base::ErrorKind::NotFound);
  auto file = *chat / kSessionFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return Error("no such session", base::ErrorKind::NotFound);
  auto lock = platform::FileLock::acquire(file, data.clock());
  if (!lock) return lock.error();
  auto session = read_session_file(file, data.clock());
  if (!session) return Error("no such session", base::ErrorKind::NotFound);
  // An error from `change` leaves before the write is reached, so the file stays as it was.
  // Save::No skips the write too, but the record is still returned as `change` left it.
  if (TRY(change(*session)) == Save::Yes) TRY(write_session_file(data, file, *session));
  return std::move(*session);
}

std::optional<Session> update_session(const platform::DataFolder& data, std::string_view folder,
                                      std::string_view sid, const SessionChange& change) {
  auto project = chat_project(data, folder, sid);
  if (!project) return std::nullopt;
  return update_session(*project, sid, change);
}

std::optional<Session> update_session(const platform::ProjectDir& project, std::string_view sid,
                                      const SessionChange& change) {
  return update_session(project, sid, change, platform::Durability::Synced);
}

// The other update_session forms end up here. `change` is called at most once, with the lock held,
// and not at all when there is no readable record, so a caller that captures a result must give it
// a starting value.
std::optional<Session> update_session(const platform::ProjectDir& project, std::string_view sid,
                                      const SessionChange& change, platform::Durability durability) {
  const platform::DataFolder& data = project.data();
  auto chat = chat_folder_path(project, sid);
  if (!chat) return std::nullopt;
  auto file = *chat / kSessionFile;
  // Only an existing chat is locked: the lock file must not make a folder for a chat that has none.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto lock = platform::FileLock::acquire(file, data.clock());
  if (!lock) return std::nullopt;
  // Read only after the lock is held. If two callers of note_session_message both read a count of
  // 4 before locking, both would write 5 and one message would be lost; this way the second reads
  // 5 and writes 6.
  auto session = read_session_file(file, data.clock());
  if (!session) return std::nullopt;
  // A write that fails is logged and doesn't alter what is returned.
  if (change(*session) == Save::Yes)
    base::log_failure(data.log(), "saving a chat's record", write_session_file(data, file, *session, durability));
  return session;
}

Session create_session(const platform::DataFolder& data, std::string_view folder, std::string_view harness) {
  if (auto project = data.resolve_project(folder)) return create_session(*project, harness);
  // Without a data folder nothing can be saved; the record is made all the same.
  return new_session_record(data.clock(), folder, harness);
}

Session create_session(const platform::ProjectDir& project, std::string_view harness) {
  Session session = new_session_record(project.data().clock(), project.folder(), harness);
  save_session(project, session);
  return session;
}

ChatInMaking create_session(ChatsBeingMade& being_made, const platform::DataFolder& data,
                            std::string_view folder, std::string_view harness) {
  if (auto project = data.resolve_project(folder)) return create_session(being_made, *project, harness);
  Session session = new_session_record(data.clock(), folder, harness);
  // Marked here as well, though nothing is saved, so the caller gets a ChatInMaking of the same
  // form with or without a project.
  ChatsBeingMade::Making making = being_made.mark(session.id);
  return ChatInMaking{std::move(session), std::move(making)};
}

ChatInMaking create_session(ChatsBeingMade& being_made, const platform::ProjectDir& project,
                            std::string_view harness) {
  Session session = new_session_record(project.data().clock(), project.folder(), harness);
  // Must come before the save: in the other order, a sweep running between the two would find an
  // empty chat on disk with no mark on it.
  ChatsBeingMade::Making making = being_made.mark(session.id);
  save_session(project, session);
  return ChatInMaking{std::move(session), std::move(making)};
}

std::vector<Session> list_sessions(const platform::DataFolder& data, std::string_view folder) {
  auto project = data.resolve_project(folder);
  if (!project) return {};
  return list_sessions(*project);
}

std::vector<Session> list_sessions(const platform::ProjectDir& project) {
  const platform::DataFolder& data = project.data();
  auto sessions = sessions_dir(project);
  if (!sessions) return {};
  // Read once ahead of the loop and used for all records, so one listing judges every chat by the
  // same set of ids.
  const std::set<std::string> internal = read_agent_internal_ids(project);

  // Each record is read by its name in the chats folder, opened once: a project holds many chats.
  auto chats = platform::open_folder(*sessions);
  if (!chats) return {};
  std::vector<Session> list;
  std::error_code ec;
  // An error in opening or advancing the listing sets `ec` and ends the loop; the chats read up to
  // then are still sorted and returned.
  std::filesystem::directory_iterator it(*sessions, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Plain files and folders without a readable record fall out here.
    const std::string name = it->path().filename().string();
    auto text =
        platform::read_file_in_retry(*chats, std::filesystem::path(name) / kSessionFile, data.clock());
    if (auto session = records::read_chat_dir_entry(text, name, internal))
      list.push_back(std::move(*session));
  }
  // Sorted through their places, then each record moved once: a record is large.
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indexes, not records: `updated` values 5, 9, 5 give the order 1, 0, 2. The comparison
  // must stay strict, both because the sort requires it and because equal times then keep their
  // listing order.
  std::ranges::stable_sort(order,
                           [&](std::size_t a, std::size_t b) { return list[a].updated > list[b].updated; });
  std::vector<Session> sorted;
  sorted.reserve(list.size());
  for (std::size_t at : order)
    sorted.push_back(std::move(list[at]));
  return sorted;
}

std::vector<std::shared_ptr<const Session>> ChatListing::shared_chats(const platform::DataFolder& data,
                                                                      std::string_view folder) {
  std::vector<std::shared_ptr<const Session>> shared;
  // The list is this call's own, so each record can be moved out of it instead of copied.
  for (Session& chat : chats(data, folder)) shared.push_back(std::make_shared<const Session>(std::move(chat)));
  return shared;
}

// The few facts a ChatFilter decides by, worked out afresh from the record. Only the exact status
// "running" counts as running.
ChatFacts chat_facts(const Session& chat) {
  return ChatFacts{.imported = chat.imported,
                   .archived = chat.archived,
                   .running = chat.status == "running",
                   .agent_session = chat.harness_session_id.has_value(),
                   .shows_use = records::chat_record_shows_use(chat),
                   .prompt_title = has_prompt_title(chat)};
}

// Keeps the order of chats(), as chats_where does. The filter sees the facts alone, so a condition
// on another field needs a new member in ChatFacts and a line in chat_facts.
std::vector<std::string> ChatListing::chat_ids(const platform::DataFolder& data, std::string_view folder,
                                               const ChatFilter& keep) {
  std::vector<std::string> ids;
  for (const Session& chat : chats(data, folder))
    if (keep(chat_facts(chat))) ids.push_back(chat.id);
  return ids;
}

std::vector<Session> ChatListing::chats_where(const platform::DataFolder& data, std::string_view folder,
                                              const ChatFilter& keep) {
  std::vector<Session> kept;
  for (Session& chat : chats(data, folder))
    if (keep(chat_facts(chat))) kept.push_back(std::move(chat));
  return kept;
}

// Folds each chat's id, title and `updated` into one number. The multiplication after each xor
// makes the order count, so chats that trade places change the result too. An edit that touches
// none of the three, such as mark_session_seen, leaves the number as it was. std::hash promises
// equal results only within one run of a program, so compare these numbers inside one process and
// don't store them.
std::uint64_t ChatListing::list_version(const platform::DataFolder& data, std::string_view folder) {
  // What the chat list shows of each chat, in its order.
  std::uint64_t digest = 0xcbf29ce484222325ull;
  auto mix = [&digest](std::uint64_t value) { digest = (digest ^ value) * 0x100000001b3ull; };
  for (const Session& chat : chats(data, folder)) {
    mix(std::hash<std::string>()(chat.id));
    mix(std::hash<std::string>()(chat.title));
    mix(chat.updated);
  }
  return digest;
}

// Nothing is kept between calls at this level, so there are no facts to give, whichever chat is
// asked for.
std::optional<ChatFacts> ChatListing::kept_facts(const platform::DataFolder&, std::string_view,
                                                 std::string_view) {
  return std::nullopt;
}

// Reads the project's records from disk at each call, so chat_ids, chats_where, shared_chats and
// list_version each cost a full listing here.
std::vector<Session> FolderChatListing::chats(const platform::DataFolder& data, std::string_view folder) {
  return list_sessions(data, folder);
}

std::optional<std::string> find_session_in_any_project(const platform::DataFolder& data,
                                                       std::string_view sid) {
  // Checked before anything else because the id becomes part of a path in every project folder
  // below.
  if (!base::is_valid_chat_id(sid)) return std::nullopt;
  auto root = data.root();
  if (!root) return std::nullopt;
  std::error_code ec;
  std::filesystem::directory_iterator it(*root / "projects", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A project that doesn't hold the chat gives no record and the search moves on, as it does
    // past a record with an empty `folder`. The answer is the folder named in the record, not the
    // directory it was found in.
    auto session = read_session_file(it->path() / "sessions" / sid / kSessionFile, data.clock());
    if (session && !session->folder.empty()) return session->folder;
  }
  return std::nullopt;
}

}  // namespace lumo::store
