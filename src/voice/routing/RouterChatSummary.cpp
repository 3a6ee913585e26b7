/*
 * Builds the text card of one candidate chat by loading its record again and adding a line for
 * each fact it can read, so a missing file costs a line and not the card. router_chat_summary
 * drives the rest: tasks_line parses the stored task list, changed_files answers from a
 * process-wide cache or runs git, and whole_transcript is read only when the chat has no notes.
 * The caller's time both dates the cache entries and measures the ages shown. The cache has its
 * own lock, which is not held while git runs.
 */
#include "voice/routing/RouterChatSummary.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "voice/routing/RoutingHelpers.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "records/Workspace.h"
#include "store/ChatMemory.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "voice/routing/ChatLabels.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace lumo::voice::routing {

namespace {

constexpr std::size_t kTailBytes = 262'144;
// Compared with <=, so an entry serves up to an age of 119,999 ms and is rebuilt at 120,000.
constexpr std::uint64_t kFilesKeptMs = 119'999;
constexpr std::size_t kMaxTasks = 12;
constexpr std::size_t kMaxFiles = 15;
constexpr std::size_t kPastExchanges = 3;

struct ChangedFiles {
  std::uint64_t at_ms = 0;
  std::vector<std::string> files;
};

// The files each workspace's branch changed since its base, by "folder|branch|base commit".
struct ChangedFilesCache {
  std::mutex lock;
  std::map<std::string, ChangedFiles> entries;
};

ChangedFilesCache& changed_files_cache() {
  static ChangedFilesCache cache;
  return cache;
}

// Each mark begins with a comma because it is joined to the end of the card's first line; Recent
// adds nothing.
std::string_view group_mark(live::RouterChat::Reason group) {
  switch (group) {
    case live::RouterChat::Reason::Pinned:
      return ", PINNED";
    case live::RouterChat::Reason::Talk:
      return ", TALKING TO IT";
    case live::RouterChat::Reason::Viewed:
      return ", ON SCREEN";
    case live::RouterChat::Reason::Recent:
      break;
  }
  return "";
}

std::optional<std::string> tasks_line(const platform::DataFolder& data, const snapshot::RouteCandidate& chat) {
  // The router's card reads the chat's own list; an agent's todo rows are not looked up here.
  const auto text = store::read_chat_tasks(data, chat.project_folder, chat.sid, {});
  if (!text) return std::nullopt;
  auto parsed = base::parse_json(*text);
  if (!parsed) return std::nullopt;
  const nlohmann::ordered_json* list = &*parsed;
  // The list may be stored bare or under "tasks"; an object without that member stays an object
  // and fails the array check below.
  if (parsed->is_object())
    if (const nlohmann::ordered_json* tasks = base::find_member(*parsed, "tasks")) list = tasks;
  if (!list->is_array()) return std::nullopt;
  std::string line;
  std::size_t count = 0;
  for (const nlohmann::ordered_json& task : *list) {
    auto text_of = task_line_with_mark(task);
    if (!text_of) continue;
    line += (count == 0 ? "" : "; ") + *text_of;
    // Only tasks that gave a line count toward the limit, so unusable entries don't take up a
    // place.
    if (++count == kMaxTasks) break;
  }
  if (count == 0) return std::nullopt;
  return "Tasks: " + line;
}

// The paths git names for the branch's own commits since the base, newest first, each once.
std::vector<std::string> git_changed_files(const workspace::GitRunner& runner, const std::string& folder,
                                           const std::string& branch, const std::string& base) {
  // A log only looks: the repository's own settings run nothing.
  const workspace::GitRunner git = runner.read_only();
  platform::ProcCommand command = git.git_command();
  // The base and the branch are read from the workspace record: git must not take them for options.
  workspace::GitArgs args{"log", "--first-parent", "--no-merges", "--name-only", "--format="};
  args.revision(base + ".." + branch);
  command.args(args.argv()).set_cwd(folder).env("GIT_OPTIONAL_LOCKS", "0");
  auto output = git.run_command(command);  // its output is read whatever git's exit status
  std::vector<std::string> files;
  if (!output) return files;
  const std::string text = base::to_valid_utf8(output->out);
  for (std::string_view line : base::split_lines(text)) {
    const std::string path(base::trim(line));
    // The empty format leaves blank lines in the log, and a file touched by several commits is
    // named several times; both are dropped before they can count toward the limit.
    if (path.empty() || std::ranges::find(files, path) != files.end()) continue;
    files.push_back(path);
    // The log runs from the newest commit back, so the cut keeps the files touched last.
    if (files.size() == kMaxFiles) break;
  }
  return files;
}

std::vector<std::string> changed_files(const workspace::GitRunner& git, const std::string& folder,
                                       const std::string& branch, const std::string& base, std::uint64_t now) {
  // The base commit is part of the key, so a workspace given a new base misses the old entry at
  // once, while new commits on the same branch show only after the entry has aged out.
  const std::string key = folder + "|" + branch + "|" + base;
  ChangedFilesCache& cache = changed_files_cache();
  {
    std::lock_guard guard(cache.lock);
    auto it = cache.entries.find(key);
    // A clock set back gives age 0 instead of a huge unsigned difference, so the entry still
    // counts as fresh.
    if (it != cache.entries.end() && (now > it->second.at_ms ? now - it->second.at_ms : 0) <= kFilesKeptMs)
      return it->second.files;
  }
  // Runs outside the lock so that lookups for other chats don't wait for git. Two threads may both
  // miss and both run it; the later store wins. An empty list is stored like any other.
  std::vector<std::string> files = git_changed_files(git, folder, branch, base);
  std::lock_guard guard(cache.lock);
  cache.entries[key] = {now, files};
  return files;
}

std::string whole_transcript(const platform::DataFolder& data, const snapshot::RouteCandidate& chat) {
  auto path = store::chat_transcript_path(data, chat.project_folder, chat.sid);
  if (!path) return {};
  auto file = platform::open_read_retry(*path, data.clock());
  if (!file) return {};
  auto text = file->read_to_end("the transcript");
  return text ? base::to_valid_utf8(*text) : std::string();
}

}  // namespace

std::string router_chat_summary(const platform::DataFolder& data, const workspace::GitRunner& git,
                                const RouteCandidate& candidate, std::uint64_t now_ms) {
  const snapshot::RouteCandidate& c = candidate.chat;
  const auto chat = store::load_session(data, c.project_folder, c.sid);
  // The record may have gone since the candidates were listed; the name stays so that the card can
  // still be matched to its candidate.
  if (!chat) return candidate.router_name + ": (gone)";
  std::vector<std::string> lines;
  lines.push_back(candidate.router_name + ": project " + c.project + ", workspace " + c.workspace + ", branch " +
                  (c.branch.empty() ? std::string("-") : c.branch) + ", agent " + c.agent + ", title \"" +
                  one_line_cut(c.title, 120) + "\", status " + c.status + ", last activity " +
                  live::activity_age_phrase(now_ms, candidate.last_activity_ms) +
                  std::string(group_mark(candidate.reason)));
  if (chat->about && !base::is_blank(*chat->about)) lines.push_back("About: " + std::string(base::trim(*chat->about)));
  if (auto tasks = tasks_line(data, c)) lines.push_back(std::move(*tasks));
  if (chat->workspace_id && !c.branch.empty())
    if (auto workspace = store::load_workspace(data, c.project_folder, *chat->workspace_id);
        workspace && !workspace->implicit && workspace->base_commit) {
      const std::vector<std::string> files =
          changed_files(git, c.project_folder, c.branch, *workspace->base_commit, now_ms);
      if (!files.empty()) {
        std::string line = "Files changed: ";
        for (std::size_t i = 0; i < files.size(); ++i) line += (i == 0 ? "" : ", ") + files[i];
        lines.push_back(std::move(line));
      }
    }
  // Without notes the card needs the whole transcript for the first request; a transcript that
  // fits in the tail is then read and parsed once.
  const std::string notes = store::read_session_memory(data, c.project_folder, c.sid);
  const bool has_notes = !base::is_blank(notes);
  const std::string whole = has_notes ? std::string() : whole_transcript(data, c);
  // Without notes, a transcript of up to 262,144 bytes serves as its own tail. One that could not
  // be read has size 0 and takes the same path, so no second read is tried.
  const bool whole_is_tail = !has_notes && whole.size() <= kTailBytes;
  std::string tail_text;
  if (!whole_is_tail) tail_text = live::transcript_tail_bytes(data, c.project_folder, c.sid, kTailBytes);
  const std::vector<Exchange> tail = chat_last_request_text(whole_is_tail ? whole : tail_text);
  if (c.status == "running" && !tail.empty()) {
    // Whole minutes since the last activity, rounded down: 150,000 ms gives 2.
    const std::uint64_t minutes = base::ms_since(now_ms, candidate.last_activity_ms) / 60'000;
    lines.push_back("Working on: \"" + one_line_cut(tail.back().request, 300) + "\" for " + std::to_string(minutes) +
                    " min");
  }
  if (has_notes) {
    lines.push_back("Lumo notes:\n" + std::string(base::trim(notes)));
  } else {
    const std::vector<Exchange> all = whole_is_tail ? std::vector<Exchange>() : chat_last_request_text(whole);
    // `all` is filled only when the transcript is longer than the tail; otherwise the tail already
    // begins with the first request.
    const std::vector<Exchange>& first_of = all.empty() ? tail : all;
    if (!first_of.empty()) lines.push_back("First request: " + one_line_cut(first_of.front().request, 600));
    // With five exchanges this starts at index 2 and writes the last three; with three or fewer it
    // starts at 0, so the first request appears here again.
    const std::size_t from = tail.size() > kPastExchanges ? tail.size() - kPastExchanges : 0;
    for (std::size_t i = from; i < tail.size(); ++i)
      lines.push_back("Request: " + one_line_cut(tail[i].request, 600) + "\nAgent's final reply: " +
                      (tail[i].reply.empty() ? std::string("(none)") : one_line_cut(tail[i].reply, 2000)));
  }
  std::string card;
  for (std::size_t i = 0; i < lines.size(); ++i) card += (i == 0 ? "" : "\n") + lines[i];
  return card;
}

}  // namespace lumo::voice::routing
