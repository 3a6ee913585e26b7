// A project's chat list kept in memory between calls, so the hub's frequent polls of a project
// with thousands of chats read only the records that changed. A record is read again when its
// file stamp differs from the one it was read with, so writes by another process or another Lumo
// window are seen at once. While a watch on the chats folder vouches for it, a call takes the
// stamps of just the chats the watch saw change (and of records too fresh to trust); otherwise it
// lists the folder and takes every record's stamp. A row keeps only its record's compact JSON
// text and the few facts the list sorts and filters by, so the cache holds little more than the
// records' own bytes. Every change of the list has a version, so a window that keeps the list
// gets only what changed since the version it holds, and a new window gets the list a page at a
// time. A project's first look reads its records on several threads, and the watches of a large
// chats folder are placed in the background while it reads: a call that comes before they are
// placed waits (for a while at most) for the placing and the look at every stamp made after it,
// so the calls after it trust the watch rather than each looking at every stamp.
#pragma once

#include "platform/FileAccess.h"
#include "platform/Forward.h"
#include "records/Session.h"
#include "store/ChatFolderWatch.h"
#include "store/ChatListing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumo::store {

class SessionListCache final : public ChatListing {
 public:
  // A file changed twice within one tick of the file system's clock can keep its stamp, so a
  // record written less than `settle` ago is not trusted from memory by its stamp alone: it is
  // read again until its time is safely in the past, unless the watch vouches that it did not
  // change since it was read (then only a stamp that differs reads it again).
  explicit SessionListCache(std::chrono::nanoseconds settle = std::chrono::milliseconds(100))
      : SessionListCache(settle, std::make_unique<ChatFolderWatch>()) {}
  // With the folders' watch given (one that waits for the store watcher's feed, or one whose
  // watcher maker injects failures); none: every call lists the folder and takes every stamp.
  SessionListCache(std::chrono::nanoseconds settle, std::unique_ptr<ChatFolderWatch> watch);
  // Waits for the watches still being placed.
  ~SessionListCache() override;
  SessionListCache(const SessionListCache&) = delete;
  SessionListCache& operator=(const SessionListCache&) = delete;

  // The chat list's JSON text, as write_session_list_json writes what list_sessions gives (the
  // project's readable chats, newest `updated` first, ties in the folder's listing order,
  // imported chats whose agent session is internal left out) once backfill_last_sent filled it.
  // The text is shared: a reply that goes out while a later call builds a new list keeps its own
  // text, which never changes, and a call that finds nothing changed while an earlier reply is
  // still held hands out that one.
  std::shared_ptr<const std::string> shared_list_json(const platform::DataFolder& data, std::string_view folder);

  // Which part of the list a window asks for beside the changes.
  struct Page {
    // The most rows of the list a reset holds (besides those shown whatever their place), or
    // that follow `after`; none: all of them.
    std::optional<std::size_t> limit;
    // Where the rows the window holds end: the "more" of an earlier answer.
    std::optional<std::string> after;
  };

  // What a window that keeps the list needs to bring its copy up to date, as the JSON object
  // {"gen", "version", "reset", "rows", "gone", "more"}: the list's generation and version, then
  // either (`reset` true) the chats of the list, newest `updated` first, or the chats changed or
  // added since version `since` of generation `gen` and the ids of those that left the list
  // since. A row holds those of the record's members that the chat list and its overview show:
  // "id", "title", "harness", "workspace_id", "status", "ended_at", "seen_at", "last_sent",
  // "created", "updated", "pinned", "pinned_at", "archived", "imported" and "hidden". `gen` or
  // `since` 0, a generation of another list, or a version too old to tell what left, gives the
  // reset form.
  //
  // With a `limit`, a reset holds the first `limit` chats of the list (newest `updated` first,
  // ties by id) and the others a chat list shows whatever their place (pinned chats, chats whose
  // state is not idle, each workspace's latest chat), and "more" is where the rows it holds end
  // (null when it holds them all). A window then asks with `after` for the `limit` chats that
  // follow, which come beside the changes with the "more" of the next ones. Without `after`
  // "more" is null unless the answer is a reset.
  std::string changes_json(const platform::DataFolder& data, std::string_view folder, std::uint64_t gen,
                           std::uint64_t since, const Page& page = {});

  // The records of the list, in its order, read from the kept texts: for the program's own
  // passes over a project's chats, which then read no record file that the list has read. The
  // texts are read after the project is let go, so its list is not held up meanwhile.
  std::vector<records::Session> chats(const platform::DataFolder& data, std::string_view folder) override;
  std::vector<std::shared_ptr<const records::Session>> shared_chats(const platform::DataFolder& data,
                                                                    std::string_view folder) override;
  // The chats the facts read with each record keep: no record is read or parsed for the others,
  // and the records kept are parsed for the call only.
  std::vector<std::string> chat_ids(const platform::DataFolder& data, std::string_view folder,
                                    const ChatFilter& keep) override;
  std::vector<records::Session> chats_where(const platform::DataFolder& data, std::string_view folder,
                                            const ChatFilter& keep) override;
  // The first `count` chats of the list that `keep` takes, parsed for the call.
  std::vector<records::Session> first_chats(const platform::DataFolder& data, std::string_view folder,
                                            std::size_t count, const ChatFilter& keep);
  // The list's generation and version together.
  std::uint64_t list_version(const platform::DataFolder& data, std::string_view folder) override;
  // Brings a project the list keeps up to date with the changes its watch vouches for (reading
  // only the records that changed, as the next call would) and gives the chat's facts from its
  // row. None, without reading, for a project not kept, being looked at by a call meanwhile, or
  // whose watch can't vouch for what changed: the look at every record that then is owed is left
  // to the list's next call.
  std::optional<ChatFacts> kept_facts(const platform::DataFolder& data, std::string_view folder,
                                      std::string_view sid) override;

  // Forgets every project's rows (the next call reads all records again).
  void clear();
  // The same for the program's end: the rows are not freed but left to the exit, which frees
  // them at no cost, where freeing a large list's rows one by one would hold the quit up.
  void leave_to_exit();
  // The chats folders' watch, for the watcher that feeds it; none when the list has no watch.
  ChatFolderWatch* folder_watch() { return m_watch.get(); }

 private:
  struct Row {
    // The record's compact text; empty for an entry without a readable record (a plain file, a
    // chat folder being made, a record that does not parse).
    std::string text;
    // An imported chat's agent session id (its own id when it has none), which the internal ids
    // may leave out of the list; empty for other chats.
    std::string agent_id;
    // A digest of the record file's stamp when it was read; none (`stamped` false) when the file
    // system could not tell.
    std::uint64_t stamp = 0;
    std::uint64_t updated = 0;
    // The list's version when the row last changed.
    std::uint64_t version = 0;
    // The call that last found the entry in the folder.
    std::uint64_t seen = 0;
    bool stamped = false;
    // Read while its stamp was too fresh to trust: a rewrite in the same tick may have kept it.
    bool read_fresh = false;
    bool imported = false;
    ChatFacts facts;
    // The record parsed, once a listing of chats asked for it; dropped with the text it was
    // parsed from. Filled under the project's lock.
    mutable std::shared_ptr<const records::Session> session;
  };
  // A record as read from its file: what its row keeps.
  struct Read {
    std::string text;
    std::string agent_id;
    std::uint64_t updated = 0;
    bool imported = false;
    ChatFacts facts;
    // Not read: the program is quitting.
    bool skipped = false;
  };
  enum class Armed { No, Placing, Yes };
  struct Project {
    std::mutex mutex;
    // Node-based, so a row's address holds while others come and go.
    std::unordered_map<std::string, Row> rows;
    std::uint64_t calls = 0;
    // Tells this list from every other one a window may have kept (another run, a cleared cache).
    std::uint64_t gen = 0;
    std::uint64_t version = 0;
    // The rows in the last call's listing order, and the internal ids the list leaves out.
    std::vector<std::pair<const std::string, Row>*> order;
    std::set<std::string> internal;
    bool looked = false;
    // A take of the watch's changes was made without the look at every record it asked for: the
    // next call makes that look whatever its own take says.
    bool owed_look = false;
    // The ids of rows that went, with the version they went in; versions up to `gone_floor` no
    // longer tell everything that went.
    std::deque<std::pair<std::uint64_t, std::string>> gone;
    std::uint64_t gone_floor = 0;
    // The last full list handed out, while a reader holds it, and the version it is of.
    std::weak_ptr<const std::string> reply;
    std::uint64_t reply_version = 0;
    // Rows whose record was too fresh to trust (or had no stamp) when last looked at.
    std::set<std::string> fragile;
    // Whether the watch on the chats folder is placed: until then every look takes every stamp.
    // Set to Yes under the project's lock, right before the look that placing owes.
    std::atomic<Armed> armed = Armed::No;
    // Told when placing ends.
    std::condition_variable placed;
    // Until when calls wait for the placing.
    std::optional<std::chrono::steady_clock::time_point> placing_wait_ends;
    // Each call that holds the project draws a ticket as it comes, before it waits for the lock;
    // `fresh_for` is the last ticket drawn before the latest look that brought the rows up to
    // date began. A call whose ticket is no later finds the rows as fresh as a look of its own
    // would make them, so the calls that queue behind one look (the start's passes and the hub's
    // first lists, while the watch can't vouch yet and each look takes every stamp) share it.
    std::atomic<std::uint64_t> tickets = 0;
    std::uint64_t fresh_for = 0;
  };
  // IfStampDiffers: the watch vouches that the record did not change unseen; IfStampDiffersOrFresh:
  // the stamp alone tells, so a record written within the settle time is read again too.
  enum class Reread { IfStampDiffers, IfStampDiffersOrFresh, Always };
  struct Look;

  // Brings the project's rows up to date with the folder; the project's lock is held. With
  // Walk::Never a look at every record is not made: the call then answers false and leaves the
  // look owed.
  enum class Walk { WhenNeeded, Never };
  bool refresh(const platform::DataFolder& data, std::string_view folder,
               const std::filesystem::path& sessions, Project& project, Walk walk = Walk::WhenNeeded);
  // Whether the row's record must be read again, its stamp saying it may have changed (or
  // always); when it must, the row takes the new stamp. The fragile set follows the stamp.
  bool due(Look& look, const std::string& name, Row& row, const std::optional<platform::PathStamp>& stamp,
           Reread reread) const;
  static Read read_record(const Look& look, const std::string& name, bool exists);
  // What the bytes of the record in the chats folder's entry `name` give the row.
  static Read read_text(const Look& look, std::string_view name, Result<std::string> bytes);
  // Takes what was read into the row; gives whether its record changed.
  static bool apply(Look& look, Row& row, Read read);
  // Lists the folder and looks at every entry; gives whether the list changed.
  bool look_at_all(Look& look) const;
  // Looks at the named entries and the fragile rows only; none when an entry has no row yet.
  std::optional<bool> look_at_changed(Look& look, const std::vector<std::string>& names) const;
  // Places the watch on the chats folder of `chats` entries: after the project's first look, at
  // once, for a small folder; for a large one on a thread of its own, started before the first
  // look, which then makes the look the first take after the placing owes.
  void arm(const platform::DataFolder& data, std::string_view folder, const std::filesystem::path& sessions,
           const std::shared_ptr<Project>& project, std::size_t chats);
  using Entry = std::pair<const std::string, Row>;
  // The listed rows in the list's order: newest `updated` first, ties in the listing order.
  static std::vector<const Entry*> listed(const Project& project);
  // The listed rows whose facts `keep` takes, in the list's order: picked before the sort, so a
  // pass that keeps a few of many chats sorts only those.
  static std::vector<const Entry*> listed(const Project& project, const ChatFilter& keep);
  // A project brought up to date with its folder, with its lock held.
  struct Held {
    std::shared_ptr<Project> project;
    std::unique_lock<std::mutex> lock;
  };
  // None for a project without a chats folder.
  std::optional<Held> hold(const platform::DataFolder& data, std::string_view folder);
  static bool is_listed(const Project& project, const Row& row);
  std::shared_ptr<Project> project(const std::string& key);
  // The texts of the listed rows that `keep` keeps, in the list's order, copied under the
  // project's lock.
  // The listed records that `keep` takes (by their text), parsed once per record text.
  template <class Keep>
  std::vector<std::shared_ptr<const records::Session>> listed_sessions(const platform::DataFolder& data,
                                                                       std::string_view folder, Keep keep);

  std::chrono::nanoseconds m_settle;
  std::mutex m_mutex;
  std::unordered_map<std::string, std::shared_ptr<Project>> m_projects;
  std::uint64_t m_next_gen;
  std::unique_ptr<ChatFolderWatch> m_watch;
  // The threads placing watches of large folders; joined before the watch goes.
  std::mutex m_placing_mutex;
  std::vector<std::thread> m_placing;
};

}  // namespace lumo::store
