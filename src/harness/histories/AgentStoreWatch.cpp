/*
 * Sorts changed paths into events and turns a settled batch of events into sync requests. The
 * agents' folders are tried in a fixed order, and the first one that holds a path decides alone,
 * even if its answer is nothing. The batch step then pairs file changes with the known project
 * folders and leaves the question of whether they belong together to the caller's `concerns`.
 * Nothing is kept between calls, so the result depends on the arguments alone.
 */
#include "harness/histories/AgentStoreWatch.h"

#include "platform/PathText.h"
#include "store/FolderMatch.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace lumo::harness {

namespace {

using records::HarnessId;

// The components of `path` below `folder` as text (invalid bytes as U+FFFD); none when the path
// is not below the folder.
std::optional<std::vector<std::string>> components_below(const std::filesystem::path& path,
                                                         const std::filesystem::path& folder) {
  const std::optional<std::string> rest = platform::path_under_prefix(path.string(), folder.string());
  if (!rest) return std::nullopt;
  return store::path_component_strings(*rest);
}

bool is_jsonl(const std::filesystem::path& path) {
  return path.extension() == ".jsonl";
}

AgentStoreEvent file_change(const std::filesystem::path& path, std::optional<std::string> id, HarnessId agent) {
  return {AgentStoreEvent::Kind::FileChange, path, std::move(id), agent};
}

// The Antigravity files of the Gemini home that carry sessions.
bool is_antigravity_session_file(const std::vector<std::string>& parts) {
  // Each test checks the depth before it indexes, which keeps the indexes in range for short or
  // empty lists.
  const std::size_t n = parts.size();
  if (n == 2 && parts[0] == "antigravity-cli")
    return parts[1] == "conversation_summaries.db" || parts[1] == "conversation_summaries.db-wal";
  if (n == 3 && parts[0] == "antigravity-acp" && parts[1] == "conversations") return parts[2].ends_with(".meta");
  // The third part is left unchecked:
  // "antigravity-cli/brain/x/.system_generated/logs/transcript.jsonl" has six parts and matches
  // whatever "x" is.
  return n == 6 && (parts[0] == "antigravity-cli" || parts[0] == "antigravity-acp") && parts[1] == "brain" &&
         parts[3] == ".system_generated" && parts[4] == "logs" && parts[5] == "transcript.jsonl";
}

}  // namespace

std::optional<AgentStoreEvent> agent_store_file_change(const AgentSessionDirs& dirs,
                                                       const std::filesystem::path& path) {
  if (auto parts = components_below(path, dirs.claude_projects)) {
    // "key/a.jsonl" has two parts and gives the id "key"; "key/a/b.jsonl" has three and is
    // dropped.
    if (parts->size() == 2 && is_jsonl(path)) return file_change(path, (*parts)[0], HarnessId::Claude);
    return std::nullopt;
  }
  // Only containment matters here, so the depth is free. No id is set, because the path does not
  // name the project.
  if (components_below(path, dirs.codex_sessions)) {
    if (is_jsonl(path)) return file_change(path, std::nullopt, HarnessId::Codex);
    return std::nullopt;
  }
  // The temporary folder normally lies inside the Gemini home; its own rule decides for it.
  if (auto parts = components_below(path, dirs.gemini_home); parts && !components_below(path, dirs.gemini_tmp)) {
    if (is_antigravity_session_file(*parts)) return file_change(path, std::nullopt, HarnessId::Gemini);
    return std::nullopt;
  }
  // Asked separately from the Gemini home, so a temporary folder outside that home is still
  // recognised.
  if (auto parts = components_below(path, dirs.gemini_tmp)) {
    if (parts->size() == 3 && (*parts)[1] == "chats" && is_jsonl(path))
      return file_change(path, (*parts)[0], HarnessId::Gemini);
    return std::nullopt;
  }
  if (auto parts = components_below(path, dirs.pi_sessions)) {
    if (parts->size() == 2 && is_jsonl(path)) return file_change(path, (*parts)[0], HarnessId::Pi);
    return std::nullopt;
  }
  if (auto parts = components_below(path, dirs.opencode_data)) {
    // In write-ahead mode SQLite puts commits into the "-wal" file first, so the main file can
    // stay unchanged for a while after a write.
    if (parts->size() == 1 && ((*parts)[0] == "opencode.db" || (*parts)[0] == "opencode.db-wal"))
      return file_change(path, std::nullopt, HarnessId::OpenCode);
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<SessionsSyncRequest> agent_store_batch_syncs(const std::vector<AgentStoreEvent>& batch,
                                                         const std::vector<std::string>& known_folders,
                                                         const ConcernsProject& concerns) {
  std::vector<SessionsSyncRequest> syncs;
  const auto is = [](AgentStoreEvent::Kind kind) {
    return [kind](const AgentStoreEvent& event) { return event.kind == kind; };
  };
  // Lost notices mean the batch may be incomplete, so its file changes can't narrow the work. The
  // full syncs cover them too, hence the early return.
  if (std::ranges::any_of(batch, is(AgentStoreEvent::Kind::RescanMark))) {
    for (const std::string& folder : known_folders) syncs.push_back({folder, std::nullopt});
    return syncs;
  }
  for (const AgentStoreEvent& change : batch) {
    if (change.kind != AgentStoreEvent::Kind::FileChange) continue;
    for (const std::string& folder : known_folders) {
      SessionsSyncRequest sync{folder, change.agent};
      // The duplicate test runs first and spares a `concerns` call for a pair already listed. Two
      // Claude files of one project give one request; a Claude and a Codex file give two.
      if (std::ranges::find(syncs, sync) != syncs.end() || !concerns(change, folder)) continue;
      syncs.push_back(std::move(sync));
    }
  }
  return syncs;
}

}  // namespace lumo::harness
