#include "store/SessionListCache.h"

#include "base/JsonSkim.h"
#include "base/JsonWriter.h"
#include "base/QuitFlag.h"
#include "base/Thread.h"
#include "platform/DataFolder.h"
#include "platform/FileTree.h"
#include "platform/FreeMemory.h"
#include "store/ChatDeletion.h"
#include "store/ChatFolders.h"
#include "store/TranscriptPages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

namespace lumo::store {

namespace {

constexpr std::string_view kChatRecordFile = "session.json";

// Enough to tell every change a window could have missed between two of its calls; a window
// further behind gets the whole list again.
constexpr std::size_t kGoneKept = 4096;

// A look with this many records to read shares them among threads.
constexpr std::size_t kReadsShared = 256;
constexpr unsigned kReadThreads = 4;
// The watch of a folder of this many chats is placed on a thread of its own: its watches take
// the system a second or more at tens of thousands.
constexpr std::size_t kPlacedAside = 2000;
// How long calls wait for a large folder's watches to be placed (a loaded machine takes about
// this long at tens of thousands of chats); past it, they look at every stamp.
constexpr std::chrono::seconds kPlacingWait{2};

constexpr std::array<std::string_view, 15> kChatRowKeys = {
    "id",      "title",   "harness", "workspace_id", "status",   "ended_at", "seen_at", "last_sent",
    "created", "updated", "pinned",  "pinned_at",    "archived", "imported", "hidden"};

// The comparison is with the file system's own clock, the wall time, not an injected one.
bool stamp_is_settled(const platform::PathStamp& stamp, std::chrono::nanoseconds settle) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t newest = std::max(stamp.mtime_ns, stamp.ctime_ns);
  return now - newest >= settle.count();
}

// Two stamps that differ in any member give different digests but for odds no file system
// reaches (64-bit mixing of every member).
std::uint64_t stamp_digest(const platform::PathStamp& stamp) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull;
  auto mix = [&hash](std::uint64_t value) {
    hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    hash *= 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  };
  mix(stamp.exists ? 1 : 2);
  mix(stamp.device);
  mix(stamp.inode);
  mix(stamp.size);
  mix(static_cast<std::uint64_t>(stamp.mtime_ns));
  mix(static_cast<std::uint64_t>(stamp.ctime_ns));
  mix((static_cast<std::uint64_t>(stamp.mode) << 32) | stamp.owner);
  return hash;
}

// The row of a chat as a window keeping the list gets it: the members of kChatRowKeys that the
// record (a compact text this program wrote) has, in that order.
void append_chat_row(std::string& out, std::string_view record) {
  std::array<std::string_view, kChatRowKeys.size()> values;
  if (base::json_pick_members(record,
                              {kChatRowKeys[0], kChatRowKeys[1], kChatRowKeys[2], kChatRowKeys[3], kChatRowKeys[4],
                               kChatRowKeys[5], kChatRowKeys[6], kChatRowKeys[7], kChatRowKeys[8], kChatRowKeys[9],
                               kChatRowKeys[10], kChatRowKeys[11], kChatRowKeys[12], kChatRowKeys[13],
                               kChatRowKeys[14]},
                              values, base::JsonTrust::Checked) != base::SkimResult::Object)
    return;
  const std::size_t start = out.size();
  out += '{';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) continue;
    if (out.size() > start + 1) out += ',';
    out += '"';
    out += kChatRowKeys[i];
    out += "\":";
    out += values[i];
  }
  out += '}';
}

}  // namespace

// One call's look at a project: what it reads with, and the version its changes get.
struct SessionListCache::Look {
  const platform::DataFolder& data;
  std::string_view folder;
  const std::filesystem::path& sessions;
  Project& project;
  std::uint64_t version;
};

SessionListCache::SessionListCache(std::chrono::nanoseconds settle, std::unique_ptr<ChatFolderWatch> watch)
    : m_settle(settle),
      // Generations of lists made in different runs differ too: a window never takes one for
      // another.
      m_next_gen(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count()) *
                 1024),
      m_watch(std::move(watch)) {}

SessionListCache::~SessionListCache() {
  std::vector<std::thread> placing;
  {
    std::lock_guard lock(m_placing_mutex);
    placing.swap(m_placing);
  }
  for (std::thread& thread : placing)
    if (thread.joinable()) thread.join();
}

std::shared_ptr<SessionListCache::Project> SessionListCache::project(const std::string& key) {
  std::lock_guard lock(m_mutex);
  auto& slot = m_projects[key];
  if (!slot) {
    slot = std::make_shared<Project>();
    slot->gen = ++m_next_gen;
  }
  return slot;
}

void SessionListCache::clear() {
  std::lock_guard lock(m_mutex);
  m_projects.clear();
}

void SessionListCache::leave_to_exit() {
  using Projects = decltype(m_projects);
  static std::mutex kept_mutex;
  static auto* kept = new std::vector<Projects>();  // never destroyed: the exit frees it
  Projects projects;
  {
    std::lock_guard lock(m_mutex);
    projects.swap(m_projects);
  }
  std::lock_guard lock(kept_mutex);
  kept->push_back(std::move(projects));
}

bool SessionListCache::due(Look& look, const std::string& name, Row& row,
                           const std::optional<platform::PathStamp>& stamp, Reread reread) const {
  Project& p = look.project;
  const bool settled = stamp && stamp_is_settled(*stamp, m_settle);
  if (settled)
    p.fragile.erase(name);
  else
    p.fragile.insert(name);
  const std::uint64_t digest = stamp ? stamp_digest(*stamp) : 0;
  const bool same = stamp && row.stamped && row.stamp == digest;
  // A row read while its stamp was fresh is read once more when the stamp has settled: a rewrite
  // within the same tick of the clock keeps the stamp, and where no watch names it, that read is
  // the one that sees it.
  if (same && (reread == Reread::IfStampDiffers ||
               (reread == Reread::IfStampDiffersOrFresh && settled && !row.read_fresh)))
    return false;
  // The stamp is taken before the read: a write racing the read changes the stamp again, so the
  // next call reads the record once more. A record without a stamp is read every time.
  row.stamped = stamp.has_value();
  row.stamp = digest;
  row.read_fresh = !settled;
  return true;
}

SessionListCache::Read SessionListCache::read_record(const Look& look, const std::string& name, bool exists) {
  if (!exists) return {};
  return read_text(look, name,
                   platform::read_file_retry(look.sessions / name / kChatRecordFile, look.data.clock()));
}

SessionListCache::Read SessionListCache::read_text(const Look& look, std::string_view name,
                                                   Result<std::string> bytes) {
  Read read;
  std::optional<records::Session> session = records::read_chat_dir_entry(std::move(bytes), name, {});
  if (!session) return read;
  // The list's chats all have a `last_sent`: one missing is filled from the transcript (and
  // stored) once, when the record is read.
  (void)backfill_last_sent(look.data, look.folder, *session);
  read.facts = chat_facts(*session);
  read.text = records::session_response(*session);
  // The writer's buffer grows ahead of the text; a kept row holds only the text's own bytes.
  read.text.shrink_to_fit();
  read.imported = session->imported;
  if (read.imported) read.agent_id = session->harness_session_id.value_or(session->id);
  read.updated = session->updated;
  return read;
}

bool SessionListCache::apply(Look& look, Row& row, Read read) {
  if (read.skipped) {
    row.stamped = false;
    return false;
  }
  if (read.text == row.text) return false;
  row.text = std::move(read.text);
  row.session.reset();
  row.agent_id = std::move(read.agent_id);
  row.imported = read.imported;
  row.facts = read.facts;
  row.updated = read.updated;
  row.version = look.version;
  return true;
}

bool SessionListCache::look_at_all(Look& look) const {
  Project& p = look.project;
  const std::uint64_t call = ++p.calls;
  bool changed = false;
  std::vector<std::pair<const std::string, Row>*> order;
  order.reserve(p.order.size());
  struct Pending {
    std::pair<const std::string, Row>* entry;
    bool exists;
  };
  std::vector<Pending> pending;
  // A look with no rows yet (a project's first) reads every record: each one's stamp is then the
  // open record's own, taken as it is read, rather than taken by a pass of its own beforehand,
  // and the records are opened relative to the open folder rather than each by its whole path.
  const bool first = p.rows.empty();
  std::optional<platform::File> opened;
  if (first) {
    if (auto folder = platform::open_folder(look.sessions)) opened.emplace(std::move(*folder));
  }
  std::vector<platform::EntryStamp> entries;
  if (opened) {
    // An unreadable folder lists as empty, as entry_stamps lists it.
    for (std::string& name : platform::list_folder(look.sessions).value_or(std::vector<std::string>{}))
      entries.push_back({std::move(name), std::nullopt});
  } else {
    entries = platform::entry_stamps(look.sessions, kChatRecordFile, kReadThreads, look.data.log());
  }
  for (platform::EntryStamp& entry : entries) {
    auto [slot, added] = p.rows.try_emplace(std::move(entry.name));
    Row& row = slot->second;
    if (row.seen == call) continue;
    row.seen = call;
    if (added) {
      row.version = look.version;
      changed = true;
    }
    if (opened)
      pending.push_back({&*slot, true});
    else if (due(look, slot->first, row, entry.stamp, Reread::IfStampDiffersOrFresh))
      pending.push_back({&*slot, !entry.stamp || entry.stamp->exists});
    if (order.size() >= p.order.size() || p.order[order.size()] != &*slot) changed = true;
    order.push_back(&*slot);
  }

  // The records are read apart from the rows, on several threads when there are many (a
  // project's first look): each read touches only its own record.
  std::vector<Read> reads(pending.size());
  std::vector<std::optional<platform::PathStamp>> stamps(opened ? pending.size() : 0);
  // A quit doesn't wait for the reads of a large folder: the records not read yet are read by the
  // next look (they keep no stamp), which a quitting program never makes. A few records are read
  // all the same, so the quit's own passes see the chats made or changed just before it.
  const bool quit_stops_reads = pending.size() >= kReadsShared;
  auto read_share = [&look, &pending, &reads, &stamps, &opened, quit_stops_reads](std::size_t first,
                                                                                  std::size_t step) {
    std::string relative;
    for (std::size_t i = first; i < pending.size(); i += step) {
      if (quit_stops_reads && base::quitting()) {
        reads[i].skipped = true;
        continue;
      }
      if (!opened) {
        reads[i] = read_record(look, pending[i].entry->first, pending[i].exists);
        continue;
      }
      relative.assign(pending[i].entry->first);
      relative += '/';
      relative += kChatRecordFile;
      platform::StampedRead read = platform::read_stamped_file_in_retry(*opened, relative, look.data.clock());
      stamps[i] = read.stamp;
      if (!read.stamp || read.stamp->exists)
        reads[i] = read_text(look, pending[i].entry->first, std::move(read.text));
    }
  };
  if (pending.size() < kReadsShared) {
    read_share(0, 1);
  } else {
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < kReadThreads; ++t)
      helpers.push_back(base::spawn_named("lumo-chat-read", [&read_share, t] { read_share(t, kReadThreads); },
                                          look.data.log()));
    read_share(0, kReadThreads);
    for (std::thread& helper : helpers) helper.join();
    // The texts the helpers made sit in their threads' heaps among the freed buffers of the
    // reads; copied here, the kept ones sit together, and the helpers' heaps, wholly free once the
    // reads go, are given back below.
    for (Read& read : reads)
      if (!read.text.empty()) read.text = std::string(read.text);
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // The row takes the stamp its record was read with; a record the quit left unread keeps none.
    if (opened && !reads[i].skipped) {
      // asked only to record the stamp: the record is read already
      (void)due(look, pending[i].entry->first, pending[i].entry->second, stamps[i], Reread::Always);
    }
    if (apply(look, pending[i].entry->second, std::move(reads[i]))) changed = true;
  }
  if (pending.size() >= kReadsShared) {
    reads = {};
    pending = {};
    platform::return_free_memory();
  }

  // Entries gone from the folder (deleted chats) are dropped with their rows.
  if (p.rows.size() != order.size()) {
    changed = true;
    std::erase_if(p.fragile, [&p, call](const std::string& name) {
      auto row = p.rows.find(name);
      return row == p.rows.end() || row->second.seen != call;
    });
    for (auto it = p.rows.begin(); it != p.rows.end();) {
      if (it->second.seen == call) {
        ++it;
        continue;
      }
      if (!it->second.text.empty()) p.gone.emplace_back(look.version, it->first);
      it = p.rows.erase(it);
    }
    while (p.gone.size() > kGoneKept) {
      p.gone_floor = p.gone.front().first;
      p.gone.pop_front();
    }
  }
  if (order.size() != p.order.size()) changed = true;
  p.order = std::move(order);
  return changed;
}

std::optional<bool> SessionListCache::look_at_changed(Look& look, const std::vector<std::string>& names) const {
  Project& p = look.project;
  // The watch saw the named chats change: their records are read again even when the stamp
  // looks the same (a rewrite within one tick of the file system's clock). The rows too fresh to
  // trust by their stamp alone are read again only when it differs: a rewrite that kept it would
  // be named, as a trusted take holds every change made since the take before it, and each of
  // those rows was read after that one (the first take after the watch is placed is never
  // trusted, and the look that follows it reads every fresh row). So the callers that follow a
  // change within the settle time (the hub's focus, its answer to the store's notice, the
  // sessions' sync) share one read of the changed record.
  std::map<std::string, Reread> looked;
  for (const std::string& name : p.fragile) looked.emplace(name, Reread::IfStampDiffers);
  for (const std::string& name : names) looked.insert_or_assign(name, Reread::Always);
  bool changed = false;
  for (const auto& [name, reread] : looked) {
    auto row = p.rows.find(name);
    if (row == p.rows.end()) return std::nullopt;
    const auto stamp = platform::path_stamp(look.sessions / name / kChatRecordFile);
    if (!due(look, name, row->second, stamp, reread)) continue;
    if (apply(look, row->second, read_record(look, name, !stamp || stamp->exists))) changed = true;
  }
  return changed;
}

void SessionListCache::arm(const platform::DataFolder& data, std::string_view folder,
                           const std::filesystem::path& sessions, const std::shared_ptr<Project>& project,
                           std::size_t chats) {
  if (project->armed.load() != Armed::No) return;
  if (chats < kPlacedAside) {
    m_watch->arm(sessions, data.clock(), data.log());
    project->armed = Armed::Yes;
    return;
  }
  // The thread sets Yes under the project's lock, which the caller holds: Placing is set after
  // the thread started, so a thread that could not start leaves the next call to try again.
  std::lock_guard lock(m_placing_mutex);
  m_placing.push_back(base::spawn_named(
      "lumo-chat-watch",
      [this, &data, folder = std::string(folder), sessions, project] {
        // However placing ends, the calls waiting for it go on.
        struct Placed {
          Project& p;
          ~Placed() {
            {
              std::lock_guard lock(p.mutex);
              p.armed = Armed::Yes;
            }
            p.placed.notify_all();
          }
        } placed{*project};
        m_watch->arm(sessions, data.clock(), data.log());
        // The first take after the watches are placed can't vouch for what changed while they
        // were being placed: the look at every entry it owes is made here, under the same hold
        // of the lock that says the watch is placed, so that the calls that waited for it (a
        // quit's sweep among them) find the list trusted.
        std::lock_guard lock(project->mutex);
        project->armed = Armed::Yes;
        if (base::quitting()) return;
        refresh(data, folder, sessions, *project);
      },
      data.log()));
  project->armed = Armed::Placing;
}

bool SessionListCache::refresh(const platform::DataFolder& data, std::string_view folder,
                               const std::filesystem::path& sessions, Project& p, Walk walk) {
  // The calls that came before this look began find the rows it leaves as fresh as their own.
  const std::uint64_t came_before = p.tickets.load();
  Look look{data, folder, sessions, p, p.version + 1};
  // Taken under the project's lock, so two calls never split one set of changes between them.
  // Until the watch is placed, every look takes every stamp.
  ChatFolderChanges changes;
  if (m_watch && p.armed.load() == Armed::Yes) changes = m_watch->take(sessions, data.clock(), data.log());
  bool changed = !p.looked;
  std::optional<bool> looked;
  if (changes.trusted && p.looked && !p.owed_look) looked = look_at_changed(look, changes.chats);
  if (!looked && walk == Walk::Never) {
    // The take's changes are gone with it: what they named is found by the owed look.
    if (p.looked) p.owed_look = true;
    return false;
  }
  std::set<std::string> internal = read_agent_internal_ids(data, folder);
  if (!looked) looked = look_at_all(look);
  p.owed_look = false;
  if (*looked) changed = true;
  if (internal != p.internal) {
    // The imported chats may join or leave the list.
    for (auto& [name, row] : p.rows)
      if (row.imported) row.version = look.version;
    p.internal = std::move(internal);
    changed = true;
  }
  p.looked = true;
  if (changed) p.version = look.version;
  p.fresh_for = came_before;
  return true;
}

bool SessionListCache::is_listed(const Project& p, const Row& row) {
  if (row.text.empty()) return false;
  return !(row.imported && !p.internal.empty() && p.internal.contains(row.agent_id));
}

// Sorts on the rows' `updated` alone; a stable sort keeps the listing order of ties, so the rows
// picked before the sort come in the order they have among all of them.
std::vector<const SessionListCache::Entry*> SessionListCache::listed(const Project& p) {
  std::vector<const Entry*> rows;
  rows.reserve(p.order.size());
  for (const auto* entry : p.order)
    if (is_listed(p, entry->second)) rows.push_back(entry);
  std::ranges::stable_sort(rows, std::ranges::greater{}, [](const Entry* entry) { return entry->second.updated; });
  return rows;
}

std::vector<const SessionListCache::Entry*> SessionListCache::listed(const Project& p, const ChatFilter& keep) {
  std::vector<const Entry*> rows;
  for (const auto* entry : p.order)
    if (is_listed(p, entry->second) && keep(entry->second.facts)) rows.push_back(entry);
  std::ranges::stable_sort(rows, std::ranges::greater{}, [](const Entry* entry) { return entry->second.updated; });
  return rows;
}

std::optional<SessionListCache::Held> SessionListCache::hold(const platform::DataFolder& data,
                                                             std::string_view folder) {
  auto sessions = sessions_dir(data, folder);
  if (!sessions) return std::nullopt;
  Held held{project(sessions->string()), {}};
  const std::uint64_t ticket = ++held.project->tickets;
  held.lock = std::unique_lock(held.project->mutex);
  Project& p = *held.project;
  if (m_watch && !p.looked && p.armed.load() == Armed::No) {
    // A large folder's watches are placed while its first look reads the records, which takes
    // longer; the look that placing owes comes after this one.
    std::size_t entries = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(*sessions, error), end; !error && it != end && entries < kPlacedAside;
         it.increment(error))
      ++entries;
    if (entries >= kPlacedAside) arm(data, folder, *sessions, held.project, entries);
  }
  // Waiting for the watch being placed costs one call what looking at every stamp would cost
  // each call until it is placed. The calls wait until a while after the first one began to;
  // those after that look at every stamp until the watch is placed.
  if (m_watch && p.looked && p.armed.load() == Armed::Placing) {
    if (!p.placing_wait_ends) p.placing_wait_ends = std::chrono::steady_clock::now() + kPlacingWait;
    // a wait that ran out leaves the look below to take every stamp, as the watch is not placed
    (void)p.placed.wait_until(held.lock, *p.placing_wait_ends, [&p] { return p.armed.load() != Armed::Placing; });
  }
  // A look that began after this call came, made meanwhile by another, serves it too.
  if (p.fresh_for < ticket) refresh(data, folder, *sessions, p);
  if (m_watch) arm(data, folder, *sessions, held.project, p.order.size());
  return held;
}

std::shared_ptr<const std::string> SessionListCache::shared_list_json(const platform::DataFolder& data,
                                                                      std::string_view folder) {
  auto held = hold(data, folder);
  if (!held) return std::make_shared<const std::string>(records::write_session_list_json({}));
  Project& p = *held->project;
  if (auto kept = p.reply.lock(); kept && p.reply_version == p.version) return kept;
  // Joined the way the list writer joins the records it writes.
  const std::vector<const Entry*> rows = listed(p);
  std::size_t length = 2;
  for (const Entry* row : rows) length += row->second.text.size() + 1;
  std::string reply;
  reply.reserve(length);
  reply += '[';
  for (const Entry* row : rows) {
    if (reply.size() > 1) reply += ',';
    reply += row->second.text;
  }
  reply += ']';
  auto shared = std::make_shared<const std::string>(std::move(reply));
  p.reply = shared;
  p.reply_version = p.version;
  return shared;
}

namespace {

// Where a chat comes in a list sent a page at a time: newest `updated` first, ties by id, an
// order that a chat keeps until its record changes.
struct PageKey {
  std::uint64_t updated = 0;
  std::string_view id;
};

bool comes_before(const PageKey& a, const PageKey& b) {
  return a.updated != b.updated ? a.updated > b.updated : a.id < b.id;
}

// "<updated>:<id>", the "more" of an answer.
std::string cursor_text(const PageKey& key) {
  std::string text = std::to_string(key.updated);
  text += ':';
  text += key.id;
  return text;
}

std::optional<PageKey> parse_cursor(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  PageKey key;
  const auto [end, error] = std::from_chars(text.data(), text.data() + colon, key.updated);
  if (error != std::errc() || end != text.data() + colon) return std::nullopt;
  key.id = text.substr(colon + 1);
  return key;
}

std::uint64_t number_or(std::string_view value, std::uint64_t fallback) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc() && end == value.data() + value.size() ? number : fallback;
}

bool is_set(std::string_view value) {
  return !value.empty() && value != "null";
}

// What a chat list shows of a chat wherever it is in the list: its state when that is not idle
// (running, stopped with an error, finished and not looked at), its pin, and its workspace's row,
// which shows the workspace's latest chat by activity among those neither archived nor listed for
// import.
struct ShownFacts {
  // The workspace's id as the record's text has it; empty for the project's root.
  std::string_view workspace;
  std::uint64_t activity = 0;
  bool in_workspace = false;
  bool shown = false;
};

ShownFacts shown_facts(std::string_view record) {
  std::array<std::string_view, 10> v;
  ShownFacts facts;
  if (base::json_pick_members(record,
                              {"workspace_id", "status", "ended_at", "seen_at", "last_sent", "created", "pinned",
                               "archived", "imported", "hidden"},
                              v, base::JsonTrust::Checked) != base::SkimResult::Object)
    return facts;
  const auto& [workspace, status, ended, seen, sent, created, pinned, archived, imported, hidden] = v;
  const bool root = !is_set(workspace) || base::json_string_equals(workspace, "") ||
                    base::json_string_equals(workspace, "main");
  facts.workspace = root ? std::string_view() : workspace;
  facts.activity = is_set(sent) ? number_or(sent, 0) : number_or(created, 0);
  facts.in_workspace = archived != "true" && !(imported == "true" && hidden == "true");
  facts.shown = is_set(pinned) || base::json_string_equals(status, "running") ||
                base::json_string_equals(status, "error") || number_or(ended, 0) > number_or(seen, 0);
  return facts;
}

}  // namespace

std::string SessionListCache::changes_json(const platform::DataFolder& data, std::string_view folder,
                                           std::uint64_t gen, std::uint64_t since, const Page& page) {
  auto held = hold(data, folder);
  if (!held) return R"({"gen":0,"version":0,"reset":true,"rows":[],"gone":[],"more":null})";
  Project& p = *held->project;
  const std::optional<PageKey> after = page.after ? parse_cursor(*page.after) : std::nullopt;
  // A cursor this list never gave starts the window over.
  const bool reset = gen != p.gen || since == 0 || since > p.version || since < p.gone_floor ||
                     (page.after && !after);
  const std::size_t limit = page.limit ? std::max<std::size_t>(*page.limit, 1) : std::numeric_limits<std::size_t>::max();
  auto key_of = [](const Entry* entry) { return PageKey{entry->second.updated, entry->first}; };
  auto in_page_order = [&key_of](const Entry* a, const Entry* b) { return comes_before(key_of(a), key_of(b)); };
  std::string out = R"({"gen":)" + std::to_string(p.gen) + R"(,"version":)" + std::to_string(p.version) +
                    R"(,"reset":)" + (reset ? "true" : "false") + R"(,"rows":[)";
  auto add_row = [&out](const Row& row) {
    if (out.back() == '}') out += ',';
    append_chat_row(out, row.text);
  };
  std::string gone;
  std::string more = "null";
  if (reset) {
    std::vector<const Entry*> rows = listed(p);
    out.reserve(out.size() + std::min(rows.size(), limit) * 320);
    if (rows.size() <= limit) {
      for (const Entry* row : rows) add_row(row->second);
    } else {
      std::ranges::sort(rows, in_page_order);
      // The rows past the page that the list shows all the same, and each workspace's latest.
      std::vector<bool> shown(rows.size(), false);
      std::unordered_map<std::string_view, std::pair<std::uint64_t, std::size_t>> latest;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const ShownFacts facts = shown_facts(rows[i]->second.text);
        shown[i] = i < limit || facts.shown;
        if (!facts.in_workspace) continue;
        auto [slot, added] = latest.try_emplace(facts.workspace, facts.activity, i);
        if (!added && facts.activity > slot->second.first) slot->second = {facts.activity, i};
      }
      for (const auto& [workspace, newest] : latest) shown[newest.second] = true;
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (shown[i]) add_row(rows[i]->second);
      more.clear();
      base::append_json_string(more, cursor_text(key_of(rows[limit - 1])));
    }
  } else {
    for (const auto* entry : p.order) {
      const Row& row = entry->second;
      if (row.version <= since) continue;
      if (is_listed(p, row)) {
        add_row(row);
      } else {
        // A record that no longer reads, or a chat the internal ids now leave out.
        if (!gone.empty()) gone += ',';
        base::append_json_string(gone, entry->first);
      }
    }
    for (const auto& [version, name] : p.gone) {
      if (version <= since) continue;
      if (!gone.empty()) gone += ',';
      base::append_json_string(gone, name);
    }
    if (after) {
      // The rows that follow the window's, less those sent above as changed.
      std::vector<const Entry*> next;
      for (const auto* entry : p.order)
        if (entry->second.version <= since && is_listed(p, entry->second) && comes_before(*after, key_of(entry)))
          next.push_back(entry);
      const std::size_t taken = std::min(next.size(), limit);
      std::partial_sort(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(taken), next.end(), in_page_order);
      for (std::size_t i = 0; i < taken; ++i) add_row(next[i]->second);
      if (taken < next.size()) {
        more.clear();
        base::append_json_string(more, cursor_text(key_of(next[taken - 1])));
      }
    }
  }
  out += R"(],"gone":[)";
  out += gone;
  out += R"(],"more":)";
  out += more;
  out += '}';
  return out;
}

template <class Keep>
std::vector<std::shared_ptr<const records::Session>> SessionListCache::listed_sessions(const platform::DataFolder& data,
                                                                                       std::string_view folder,
                                                                                       Keep keep) {
  auto held = hold(data, folder);
  if (!held) return {};
  std::vector<std::shared_ptr<const records::Session>> list;
  for (const Entry* entry : listed(*held->project)) {
    const Row& row = entry->second;
    if (!keep(row)) continue;
    // A board lists every chat of every project again and again: each record is parsed once
    // until its text changes.
    if (!row.session)
      if (auto session = records::parse_session_json(row.text))
        row.session = std::make_shared<const records::Session>(std::move(*session));
    if (row.session) list.push_back(row.session);
  }
  return list;
}

namespace {

std::vector<records::Session> copied_sessions(const std::vector<std::shared_ptr<const records::Session>>& shared) {
  std::vector<records::Session> list;
  list.reserve(shared.size());
  for (const auto& session : shared) list.push_back(*session);
  return list;
}

}  // namespace

std::vector<records::Session> SessionListCache::chats(const platform::DataFolder& data, std::string_view folder) {
  return copied_sessions(shared_chats(data, folder));
}

std::vector<std::shared_ptr<const records::Session>> SessionListCache::shared_chats(const platform::DataFolder& data,
                                                                                    std::string_view folder) {
  return listed_sessions(data, folder, [](const Row&) { return true; });
}

std::vector<std::string> SessionListCache::chat_ids(const platform::DataFolder& data, std::string_view folder,
                                                    const ChatFilter& keep) {
  auto held = hold(data, folder);
  if (!held) return {};
  std::vector<std::string> ids;
  for (const Entry* entry : listed(*held->project, keep)) ids.push_back(entry->first);
  return ids;
}

std::vector<records::Session> SessionListCache::chats_where(const platform::DataFolder& data,
                                                            std::string_view folder, const ChatFilter& keep) {
  return first_chats(data, folder, std::numeric_limits<std::size_t>::max(), keep);
}

std::vector<records::Session> SessionListCache::first_chats(const platform::DataFolder& data,
                                                            std::string_view folder, std::size_t count,
                                                            const ChatFilter& keep) {
  // The kept records are parsed once the project is let go, and not kept parsed: a pass over
  // every chat leaves the cache no larger.
  std::vector<std::variant<std::string, std::shared_ptr<const records::Session>>> kept;
  {
    auto held = hold(data, folder);
    if (!held) return {};
    for (const Entry* entry : listed(*held->project, keep)) {
      if (kept.size() >= count) break;
      const Row& row = entry->second;
      if (row.session)
        kept.emplace_back(row.session);
      else
        kept.emplace_back(row.text);
    }
  }
  std::vector<records::Session> chats;
  chats.reserve(kept.size());
  for (auto& one : kept) {
    if (auto* parsed = std::get_if<std::shared_ptr<const records::Session>>(&one)) {
      chats.push_back(**parsed);
    } else if (auto session = records::parse_session_json(std::get<std::string>(one))) {
      chats.push_back(std::move(*session));
    }
  }
  return chats;
}

std::uint64_t SessionListCache::list_version(const platform::DataFolder& data, std::string_view folder) {
  auto held = hold(data, folder);
  if (!held) return 0;
  return held->project->gen * 0x9E3779B97F4A7C15ull + held->project->version;
}

std::optional<ChatFacts> SessionListCache::kept_facts(const platform::DataFolder& data,
                                                      std::string_view folder, std::string_view sid) {
  auto sessions = sessions_dir(data, folder);
  if (!sessions || !m_watch) return std::nullopt;
  std::shared_ptr<Project> p;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_projects.find(sessions->string());
    if (found == m_projects.end()) return std::nullopt;
    p = found->second;
  }
  // The store's notices are handled on one thread, which never waits for a call that holds the
  // list (a project's first look takes seconds at tens of thousands of chats).
  std::unique_lock lock(p->mutex, std::try_to_lock);
  if (!lock.owns_lock() || !p->looked || p->armed.load() != Armed::Yes) return std::nullopt;
  if (!refresh(data, folder, *sessions, *p, Walk::Never)) return std::nullopt;
  auto row = p->rows.find(std::string(sid));
  if (row == p->rows.end() || row->second.text.empty()) return std::nullopt;
  return row->second.facts;
}

}  // namespace lumo::store
