// The project vocabulary: for each folder a chat's agent works in, the folder's files and the code
// symbols declared in them, with the paths agent turns changed most recently, kept in memory so
// that spoken file and symbol names can be matched to the project's own. Built in the background
// from git's file list (or a walk of the folder) and refreshed after each turn that changed files.
#pragma once

#include "voice/routing/NameMatching.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::base {
class Clock;
class Logger;
}  // namespace lumo::base
namespace lumo::workspace {
class GitRunner;
}

namespace lumo::voice::routing {

// One declared name of a source file; `path` as it was given to extraction, `line` 1-based.
struct CodeSymbol {
  std::string name;
  std::string kind;  // "function", "class", "type", "struct", "enum", "trait" or "const"
  std::string path;
  std::uint32_t line = 0;

  bool operator==(const CodeSymbol&) const = default;
};

// One folder's vocabulary. The forms beside `files` and `symbols` (one per item, in the same
// order) are what name matching compares, worked out once when the items are stored.
struct VocabEntry {
  std::vector<std::string> files;  // relative to the folder, in listing order
  std::vector<CodeSymbol> symbols;  // in extraction order
  std::vector<std::string> recent;  // changed by agent turns, newest first, at most kMaxRecentPaths
  std::vector<CandidateForms> file_forms;
  std::vector<CandidateForms> symbol_forms;
};

inline constexpr std::size_t kMaxListedFiles = 20'000;
inline constexpr std::size_t kMaxBuildSymbols = 20'000;
inline constexpr std::uintmax_t kMaxSymbolFileBytes = 262'144;
inline constexpr std::size_t kMaxRecentPaths = 20;
inline constexpr std::size_t kRecentPathsHandedOut = 10;

// The symbols of the one file at `path` (relative to `folder`), grouped by pattern in the order
// of the file type's patterns and in text order within one. Empty for a file type without
// patterns, a file that can't be examined or read, one above kMaxSymbolFileBytes, one that is
// not UTF-8 text, and one that is outside `folder` once its links are followed (a committed link
// to a file elsewhere, or a path that climbs out).
std::vector<CodeSymbol> extract_symbols(const std::filesystem::path& folder, std::string_view path);

// A duration in its largest fitting unit, trailing zeros of the fraction dropped: "245.1234ms",
// "1.5s", "2s", "3µs", "0ns".
std::string vocab_elapsed_text(std::chrono::nanoseconds elapsed);

struct VocabularyParts {
  const workspace::GitRunner& git;
  base::Clock& clock;
  base::Logger& log;
};

class ProjectVocabulary {
 public:
  // The parts must outlive this.
  explicit ProjectVocabulary(VocabularyParts parts) : m_parts(parts) {}
  // Ends the builds still running early (their results are dropped) and waits for them and for
  // the refreshes. A build looks at the ending before every entry of its walk and every file it
  // reads, so the wait is that of one entry.
  ~ProjectVocabulary();
  ProjectVocabulary(const ProjectVocabulary&) = delete;
  ProjectVocabulary& operator=(const ProjectVocabulary&) = delete;

  // Starts a build of the folder's vocabulary on a thread of its own when the folder has no
  // entry yet (an empty one counts), and returns without waiting. Folders are told apart by
  // their exact text.
  void ensure_project_vocabulary(const std::string& folder);
  // Lists the folder's files (the walk for at most voice::live::kWalkTimeLimit), extracts their
  // symbols, stores both and logs one "[vocab]" line.
  void build_vocabulary(const std::string& folder);
  // Takes the files an agent turn changed (relative to the folder) into the folder's entry: their
  // symbols anew, a new file into the list, each path to the front of the recent ones.
  void store_project_vocabulary(const std::string& folder, const std::vector<std::string>& paths);
  // The same on a thread of its own, not waited for.
  void refresh_in_background(std::string folder, std::vector<std::string> paths);
  // The first kRecentPathsHandedOut of the folder's recently changed paths, newest first.
  std::vector<std::string> recent_vocab_files(const std::string& folder);
  // Runs `read` on the folder's entry (made empty when there is none) under the vocabulary's
  // lock; `read` must be quick and must not call back into this.
  void read_entry(const std::string& folder, const std::function<void(const VocabEntry&)>& read);

 private:
  void spawn(std::string name, std::function<void()> work);

  VocabularyParts m_parts;
  std::mutex m_lock;
  std::map<std::string, VocabEntry, std::less<>> m_cache;
  std::atomic<bool> m_closing{false};
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_workers_lock;
  std::vector<Worker> m_workers;
};

}  // namespace lumo::voice::routing
