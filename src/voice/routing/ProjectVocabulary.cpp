/*
 * Regular expressions pick declared names out of source files, and a map keyed by the folder's
 * text holds them for name matching, beside the file list and the recently changed paths. A build
 * lists a folder's files, extracts their symbols and stores both in one step; a refresh replaces
 * just the symbols of the changed paths. Both extract before they take m_lock, so a reader doesn't
 * wait while files are searched. Background work goes through spawn, which tracks its threads
 * under a separate lock. Those threads use this object's members, so the destructor joins them
 * before the members go.
 */
#include "voice/routing/ProjectVocabulary.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Regex.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "voice/live/ProjectFiles.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

namespace lumo::voice::routing {

namespace {

namespace fs = std::filesystem;

struct SymbolPattern {
  std::string_view kind;
  std::string_view pattern;
};

// Extensions are written in lowercase without the dot, the form path_extension gives; another
// spelling would match no file.
struct FileTypePatterns {
  std::vector<std::string_view> extensions;
  std::vector<SymbolPattern> patterns;
};

// The declarations looked for, by file type; the identifier is group 1.
const std::vector<FileTypePatterns>& file_type_patterns() {
  // `(?m)` lets `^` match at the start of each line, so one search covers a whole file. The C
  // pattern wants a `{` after the closing parenthesis: `int add(int a) {` gives "add", while the
  // prototype `int add(int a);` gives nothing.
  static const std::vector<FileTypePatterns> table = {
      {{"c", "h", "m", "cc", "cpp", "hpp"},
       {{"function", R"re((?m)^[A-Za-z_][\w\s\*:<>,]*?\b([A-Za-z_]\w*)\s*\([^;]*\)\s*\{)re"}}},
      {{"sh", "bash", "zsh"}, {{"function", R"re((?m)^\s*(?:function\s+)?([A-Za-z_]\w*)\s*\(\)\s*\{)re"}}},
      {{"js", "ts", "jsx", "tsx", "mjs", "svelte"},
       {{"function",
         R"re((?m)^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$]\w*))re"},
        {"function",
         R"re((?m)^\s*(?:export\s+)?(?:const|let)\s+([A-Za-z_$]\w*)\s*=\s*(?:async\s*)?(?:\([^)]*\)|[A-Za-z_$]\w*)\s*=>)re"},
        {"class", R"re((?m)^\s*(?:export\s+)?(?:default\s+)?class\s+([A-Za-z_$]\w*))re"},
        {"type", R"re((?m)^\s*(?:export\s+)?(?:interface|type|enum)\s+([A-Za-z_$]\w*))re"}}},
      {{"java", "kt", "cs"},
       {{"class",
         R"re((?m)^\s*(?:public\s+|private\s+|internal\s+|abstract\s+|final\s+|static\s+|data\s+)*(?:class|interface|enum|object)\s+([A-Za-z_]\w*))re"}}},
      {{"py"},
       {{"function", R"re((?m)^\s*(?:async\s+)?def\s+([A-Za-z_]\w*))re"},
        {"class", R"re((?m)^\s*class\s+([A-Za-z_]\w*))re"}}},
      {{"rs"},
       {{"function", R"re((?m)^\s*(?:pub(?:\([^)]*\))?\s+)?(?:async\s+)?(?:unsafe\s+)?fn\s+([A-Za-z_]\w*))re"},
        {"struct", R"re((?m)^\s*(?:pub(?:\([^)]*\))?\s+)?struct\s+([A-Za-z_]\w*))re"},
        {"enum", R"re((?m)^\s*(?:pub(?:\([^)]*\))?\s+)?enum\s+([A-Za-z_]\w*))re"},
        {"trait", R"re((?m)^\s*(?:pub(?:\([^)]*\))?\s+)?trait\s+([A-Za-z_]\w*))re"},
        {"const", R"re((?m)^\s*(?:pub(?:\([^)]*\))?\s+)?(?:const|static)\s+([A-Z_][A-Z0-9_]*))re"}}},
      {{"go"},
       {{"function", R"re((?m)^func\s+(?:\([^)]*\)\s*)?([A-Za-z_]\w*))re"},
        {"type", R"re((?m)^type\s+([A-Za-z_]\w*))re"}}},
      {{"rb"},
       {{"function", R"re((?m)^\s*def\s+(?:self\.)?([A-Za-z_]\w*[?!]?))re"},
        {"class", R"re((?m)^\s*(?:class|module)\s+([A-Z]\w*))re"}}},
      {{"swift"},
       {{"function", R"re((?m)^\s*(?:[a-z]+\s+)*func\s+([A-Za-z_]\w*))re"},
        {"class", R"re((?m)^\s*(?:[a-z]+\s+)*(?:class|struct|enum|protocol)\s+([A-Za-z_]\w*))re"}}},
  };
  return table;
}

struct CompiledPattern {
  std::string_view kind;
  base::Regex regex;
};

// Each file type's patterns compiled once, in table order; one that fails to compile is left out.
const std::vector<CompiledPattern>* compiled_patterns(std::string_view extension) {
  // Filled on the first call; the language makes other threads wait for that, so workers can share
  // it. The returned pointer and the pointers to the table's rows stay good because neither vector
  // changes afterwards.
  static const std::vector<std::pair<const FileTypePatterns*, std::vector<CompiledPattern>>> compiled = [] {
    std::vector<std::pair<const FileTypePatterns*, std::vector<CompiledPattern>>> all;
    for (const FileTypePatterns& type : file_type_patterns()) {
      std::vector<CompiledPattern> patterns;
      for (const SymbolPattern& pattern : type.patterns)
        if (auto regex = base::Regex::compile(pattern.pattern)) patterns.push_back({pattern.kind, std::move(*regex)});
      // A row stays even when none of its patterns compiled; its extensions then give an empty
      // list, not null.
      all.emplace_back(&type, std::move(patterns));
    }
    return all;
  }();
  for (const auto& [type, patterns] : compiled)
    if (std::find(type->extensions.begin(), type->extensions.end(), extension) != type->extensions.end())
      return &patterns;
  return nullptr;
}

// The lowercased text after the last "." of the final component; none for a component that
// starts with "." and holds no other, and for one that is not UTF-8.
std::optional<std::string> path_extension(std::string_view path) {
  // Folders are cut off first so that a dot in one doesn't count: "v1.2/README" has no extension,
  // "src/App.TSX" has "tsx". A name that ends in a dot gives empty text, which no row of the table
  // lists.
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return std::nullopt;
  return base::to_lower(extension);
}

// The form at index i belongs to the item at index i; store_project_vocabulary relies on this when
// it moves symbols and forms side by side.
std::vector<CandidateForms> forms_of(const std::vector<std::string>& files) {
  std::vector<CandidateForms> forms;
  forms.reserve(files.size());
  for (const std::string& file : files) forms.push_back(candidate_forms(file));
  return forms;
}

std::vector<CandidateForms> forms_of(const std::vector<CodeSymbol>& symbols) {
  std::vector<CandidateForms> forms;
  forms.reserve(symbols.size());
  for (const CodeSymbol& symbol : symbols) forms.push_back(candidate_forms(symbol.name));
  return forms;
}

// Sets the flag when the work ends, also when it ends by a fault.
struct DoneMark {
  // Shared with the Worker, so the flag lives until both the thread and the list are finished with
  // it.
  std::shared_ptr<std::atomic<bool>> done;
  ~DoneMark() { done->store(true); }
};

}  // namespace

// The checks go from cheap to costly: an unknown extension returns before the disk is touched, and
// the size is tested before the content is loaded.
std::vector<CodeSymbol> extract_symbols(const fs::path& folder, std::string_view path) {
  const std::optional<std::string> extension = path_extension(path);
  if (!extension) return {};
  const std::vector<CompiledPattern>* patterns = compiled_patterns(*extension);
  if (!patterns) return {};
  const fs::path file = folder / fs::path(std::string(path));
  std::error_code error;
  // What a link leads to is read only inside the project: a link committed to point elsewhere
  // (or a path that climbs out) gives nothing.
  const fs::path root = fs::canonical(folder, error);
  if (error || !voice::live::resolves_inside(root, fs::path(std::string(path)))) return {};
  const std::uintmax_t size = fs::file_size(file, error);  // follows links
  if (error || size > kMaxSymbolFileBytes) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream read;
  read << in.rdbuf();
  if (in.bad()) return {};
  const std::string text = std::move(read).str();
  if (!base::is_valid_utf8(text)) return {};
  std::vector<CodeSymbol> symbols;
  for (const CompiledPattern& pattern : *patterns) {
    std::size_t counted_to = 0;
    std::uint32_t line = 1;
    for (const base::Regex::Match& match : pattern.regex.search_all(text)) {
      if (match.groups.size() < 2 || !match.groups[1]) continue;
      const base::Regex::Group group = *match.groups[1];
      line += static_cast<std::uint32_t>(
          std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                     text.begin() + static_cast<std::ptrdiff_t>(group.begin), '\n'));
      counted_to = group.begin;
      symbols.push_back(
          CodeSymbol{text.substr(group.begin, group.end - group.begin), std::string(pattern.kind), std::string(path), line});
    }
  }
  return symbols;
}

// The first unit not larger than the duration is used: 245'123'400 ns is under a second, so it
// becomes 245 ms with a rest of 123'400, shown as "245.1234ms". A negative duration counts as
// zero.
std::string vocab_elapsed_text(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  struct Unit {
    std::uint64_t size;
    int digits;
    std::string_view suffix;
  };
  constexpr std::array<Unit, 3> kUnits = {{{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}}};
  for (const Unit& unit : kUnits) {
    if (ns < unit.size) continue;
    std::string text = std::to_string(ns / unit.size);
    if (const std::uint64_t rest = ns % unit.size; rest != 0) {
      // The rest is padded to the unit's full width before zeros are trimmed. For 1'050'000'000 ns
      // it is "050000000", giving "1.05s"; unpadded it would read "1.5s". It isn't zero here, so
      // the trimming stops at a digit.
      std::string fraction = fmt::format("{:0{}}", rest, unit.digits);
      while (fraction.ends_with('0')) fraction.pop_back();
      text += "." + fraction;
    }
    return text + std::string(unit.suffix);
  }
  return std::to_string(ns) + "ns";
}

ProjectVocabulary::~ProjectVocabulary() {
  // Raised before the joins so that builds stop early. A refresh doesn't look at the flag and runs
  // to its end.
  m_closing.store(true);
  std::vector<Worker> workers;
  {
    std::lock_guard guard(m_workers_lock);
    workers.swap(m_workers);
  }
  for (Worker& worker : workers)
    if (worker.thread.joinable()) worker.thread.join();
}

void ProjectVocabulary::spawn(std::string name, std::function<void()> work) {
  std::lock_guard guard(m_workers_lock);
  // Finished threads are joined here, so the list doesn't grow with every refresh. The join must
  // come before the erase, since destroying a joinable std::thread ends the program; the flag is
  // set as the work ends, so the wait is short.
  std::erase_if(m_workers, [](Worker& worker) {
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  m_workers.push_back({base::spawn_named(
                           std::move(name),
                           [work = std::move(work), done] {
                             // Declared before the work runs, so its destructor sets the flag
                             // after the work has returned.
                             const DoneMark mark{done};
                             work();
                           },
                           m_parts.log),
                       done});
}

void ProjectVocabulary::ensure_project_vocabulary(const std::string& folder) {
  {
    // A build adds its entry when it stores, not when it starts. An entry made by a refresh,
    // recent_vocab_files or read_entry also counts, so this has to be called before those for the
    // build to run.
    std::lock_guard guard(m_lock);
    if (m_cache.contains(folder)) return;
  }
  spawn("lumo-vocab", [this, folder] { build_vocabulary(folder); });
}

void ProjectVocabulary::build_vocabulary(const std::string& folder) {
  const base::MonoTime started = m_parts.clock.mono_now();
  const voice::live::WalkStop stop{&m_closing, &m_parts.clock, started + voice::live::kWalkTimeLimit};
  std::vector<std::string> files = voice::live::project_files(m_parts.git, folder, stop);
  if (m_closing.load()) return;  // the program is ending: nobody will read this
  // Reaching the time limit isn't a failure: the files found so far are still searched and stored.
  if (stop.reached())
    m_parts.log.line(fmt::format("[vocab] {}: the file walk stopped after {} s with {} files", folder,
                                 voice::live::kWalkTimeLimit.count(), files.size()));
  std::vector<CodeSymbol> symbols;
  for (const std::string& path : files) {
    // Tested between files, so the total can pass the limit by the symbols of the last file read.
    if (symbols.size() >= kMaxBuildSymbols) break;
    if (m_closing.load()) return;  // the program is ending: nobody will read this
    std::vector<CodeSymbol> more = extract_symbols(folder, path);
    symbols.insert(symbols.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::vector<CandidateForms> file_forms = forms_of(files);
  std::vector<CandidateForms> symbol_forms = forms_of(symbols);
  // Counted now because the vectors are moved into the entry before the log line is written.
  const std::size_t file_count = files.size();
  const std::size_t symbol_count = symbols.size();
  {
    std::lock_guard guard(m_lock);
    // `recent` is left alone, so paths recorded by a refresh that finished during the build are
    // kept.
    VocabEntry& entry = m_cache[folder];
    entry.files = std::move(files);
    entry.file_forms = std::move(file_forms);
    entry.symbols = std::move(symbols);
    entry.symbol_forms = std::move(symbol_forms);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(m_parts.clock.mono_now() - started);
  m_parts.log.line(
      fmt::format("[vocab] {}: {} files, {} symbols in {}", folder, file_count, symbol_count, vocab_elapsed_text(elapsed)));
}

void ProjectVocabulary::store_project_vocabulary(const std::string& folder, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::vector<CodeSymbol> fresh;
  for (const std::string& path : paths) {
    // A deleted file yields no symbols, and its old ones are still removed below.
    std::vector<CodeSymbol> more = extract_symbols(folder, path);
    fresh.insert(fresh.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::vector<CandidateForms> fresh_forms = forms_of(fresh);
  std::lock_guard guard(m_lock);
  VocabEntry& entry = m_cache[folder];
  // The changed files' old symbols go, their forms with them; the new ones go at the end.
  std::size_t kept = 0;
  // Kept items slide down in order. With symbols from a, b, a, c and b changed, index 2 moves to 1
  // and index 3 to 2, leaving three. The test of `kept` against i avoids moving an item onto
  // itself.
  for (std::size_t i = 0; i < entry.symbols.size(); ++i) {
    if (std::find(paths.begin(), paths.end(), entry.symbols[i].path) != paths.end()) continue;
    if (kept != i) {
      entry.symbols[kept] = std::move(entry.symbols[i]);
      entry.symbol_forms[kept] = std::move(entry.symbol_forms[i]);
    }
    ++kept;
  }
  // Cuts off the slots left behind by the moves, in both lists alike.
  entry.symbols.resize(kept);
  entry.symbol_forms.resize(kept);
  entry.symbols.insert(entry.symbols.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  entry.symbol_forms.insert(entry.symbol_forms.end(), std::make_move_iterator(fresh_forms.begin()),
                            std::make_move_iterator(fresh_forms.end()));
  for (const std::string& path : paths) {
    if (std::find(entry.files.begin(), entry.files.end(), path) == entry.files.end()) {
      std::error_code error;
      // Keeps a path that the turn deleted from being added as a new file.
      const fs::file_status status = fs::status(fs::path(folder) / fs::path(path), error);
      if (!error && status.type() != fs::file_type::not_found) {
        entry.files.push_back(path);
        entry.file_forms.push_back(candidate_forms(path));
      }
    }
    // Removing before inserting keeps each path in the list once. From a, b, c with changed paths
    // c, d the list becomes c, a, b and then d, c, a, b.
    std::erase(entry.recent, path);
    entry.recent.insert(entry.recent.begin(), path);
  }
  if (entry.recent.size() > kMaxRecentPaths) entry.recent.resize(kMaxRecentPaths);
}

// Taken by value because the thread goes on using both after the caller has returned.
void ProjectVocabulary::refresh_in_background(std::string folder, std::vector<std::string> paths) {
  if (paths.empty()) return;
  spawn("lumo-vocab-new", [this, folder = std::move(folder), paths = std::move(paths)] {
    store_project_vocabulary(folder, paths);
  });
}

std::vector<std::string> ProjectVocabulary::recent_vocab_files(const std::string& folder) {
  std::lock_guard guard(m_lock);
  // Looking up an unknown folder creates its empty entry. The result is a copy, so the caller can
  // use it without the lock.
  const VocabEntry& entry = m_cache[folder];
  const std::size_t count = std::min(entry.recent.size(), kRecentPathsHandedOut);
  return {entry.recent.begin(), entry.recent.begin() + static_cast<std::ptrdiff_t>(count)};
}

void ProjectVocabulary::read_entry(const std::string& folder, const std::function<void(const VocabEntry&)>& read) {
  // Held for the whole callback; the entry reference must not be kept after it, as a refresh may
  // then change the vectors.
  std::lock_guard guard(m_lock);
  read(m_cache[folder]);
}

}  // namespace lumo::voice::routing
