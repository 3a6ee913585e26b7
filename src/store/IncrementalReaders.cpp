#include "store/IncrementalReaders.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "records/TailIndex.h"
#include "store/AgentIndexCache.h"
#include "store/FileFingerprint.h"
#include "store/SessionLineSummaries.h"
#include "store/detail/BlockReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>

namespace lumo::store {

using records::AgentIndexEntry;

namespace {

// Session files are read through a buffer of this size (less for a smaller rest of the file):
// large enough that the calls into the system cost little beside the bytes, small enough that
// a block is still in the cache when its lines are folded.
constexpr std::size_t kBufferSize = 256 * 1024;

// What differs between the four readers: the summary's version, its JSON form and (but for
// Gemini's, which the caller gives) the folding of one line.
template <class Meta>
struct Agent;

template <>
struct Agent<records::ClaudeMeta> {
  static constexpr std::uint32_t kVersion = records::kClaudeMetaVersion;
  static void fold(records::ClaudeMeta& meta, std::string_view line) { claude_meta_from_lines(meta, line); }
  static nlohmann::ordered_json to_value(const records::ClaudeMeta& meta) {
    return records::claude_meta_to_value(meta);
  }
  static Result<records::ClaudeMeta> from_value(const nlohmann::ordered_json& value) {
    return records::deserialize_claude_meta(value);
  }
};

template <>
struct Agent<records::CodexMeta> {
  static constexpr std::uint32_t kVersion = records::kCodexMetaVersion;
  static void fold(records::CodexMeta& meta, std::string_view line) { codex_meta_from_line(meta, line); }
  static nlohmann::ordered_json to_value(const records::CodexMeta& meta) {
    return records::codex_meta_to_value(meta);
  }
  static Result<records::CodexMeta> from_value(const nlohmann::ordered_json& value) {
    return records::deserialize_codex_meta(value);
  }
};

template <>
struct Agent<records::GeminiMeta> {
  static constexpr std::uint32_t kVersion = records::kGeminiMetaVersion;
  static nlohmann::ordered_json to_value(const records::GeminiMeta& meta) {
    return records::gemini_meta_to_value(meta);
  }
  static Result<records::GeminiMeta> from_value(const nlohmann::ordered_json& value) {
    return records::deserialize_gemini_meta(value);
  }
};

template <>
struct Agent<records::PiMeta> {
  static constexpr std::uint32_t kVersion = records::kPiMetaVersion;
  static void fold(records::PiMeta& meta, std::string_view line) { pi_meta_from_line(meta, line); }
  static nlohmann::ordered_json to_value(const records::PiMeta& meta) {
    return records::pi_meta_to_value(meta);
  }
  static Result<records::PiMeta> from_value(const nlohmann::ordered_json& value) {
    return records::deserialize_pi_meta(value);
  }
};

bool same_stamp(const FileStamp& stamp, const AgentIndexEntry& entry) {
  return stamp.size == entry.size && stamp.mtime == entry.mtime && stamp.ino == entry.ino;
}

// Folds the complete lines of `file` from `offset` on into `meta`; returns the offset behind the
// last complete line. Reading ends at the end of the file (`at_end` is then set) or at a read
// error, or after the first line when `keep_reading` says so.
template <class Meta>
using LineFold = void (*)(Meta& meta, std::string_view line);

template <class Meta>
std::uint64_t fold_lines(const platform::File& file, std::uint64_t file_size, std::uint64_t offset,
                         Meta& meta, const std::function<bool(const Meta&)>& keep_reading,
                         LineFold<Meta> fold, std::uint64_t& bytes_read, bool& at_end, base::Logger& log) {
  at_end = false;
  bool first_line = offset == 0;
  std::string pending;  // a line begun in an earlier buffer
  // One byte more than the rest of the file as it was examined, so a small file takes one read
  // and finds its end in the second; a file that grows meanwhile is read on in the same steps.
  const std::size_t size = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(file_size > offset ? file_size - offset + 1 : 1, 4096, kBufferSize));
  const std::uint64_t expected = file_size > offset ? file_size - offset : 0;
  detail::BlockReader blocks(file, offset, size, expected, log);
  while (true) {
    const auto block = blocks.next();
    if (!block || block->bytes.empty()) {
      at_end = block.has_value();
      return offset;
    }
    const std::string_view bytes = block->bytes;
    bytes_read += bytes.size();
    std::size_t start = 0;
    for (const std::uint32_t feed : block->line_feeds) {
      std::string_view line = bytes.substr(start, feed + 1 - start);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      fold(meta, line);
      offset += line.size();
      start = feed + 1;
      pending.clear();
      if (first_line) {
        first_line = false;
        if (!keep_reading(meta)) return offset;
      }
    }
    pending.append(bytes.substr(start));
  }
}

// Reads the file at `path`, or `given` (already open) when it is not null.
template <class Meta>
std::optional<Meta> read_incremental(AgentIndexCache& index, const std::filesystem::path& path,
                                     const platform::File* given, const KeepReading<Meta>* keep_reading,
                                     LineFold<Meta> fold) {
  const std::function<bool(const Meta&)> keep = [&](const Meta& meta) {
    return !keep_reading || !*keep_reading || (*keep_reading)(meta);
  };
  const auto path_stamp = given ? file_stamp(*given) : file_size_and_mtime(path);
  if (!path_stamp) return std::nullopt;
  const std::string key = records::agent_index_key(base::to_valid_utf8(path.string()));

  // A saved entry counts only with this reader's version and a summary that reads back; without
  // the summary the lines before its offset would be lost, so such a file is read again whole.
  std::optional<AgentIndexEntry> saved = index.get(key);
  std::optional<Meta> saved_meta;
  if (saved && saved->ver == Agent<Meta>::kVersion) {
    if (auto meta = Agent<Meta>::from_value(saved->state.get())) saved_meta = std::move(*meta);
  }
  if (!saved_meta) saved.reset();

  // An unchanged file costs only its stamp.
  bool asked = false;
  if (saved && same_stamp(*path_stamp, *saved)) {
    if (saved->offset >= path_stamp->size || !keep(*saved_meta) || index.read_to_end(key)) return saved_meta;
    asked = true;
  }

  std::optional<platform::File> opened;
  if (!given) {
    auto opening = platform::open_read_retry(path, index.clock());
    if (!opening) return std::nullopt;
    opened = std::move(*opening);
  }
  const platform::File* const file = given ? given : &*opened;
  // The stamp of the file actually open, in case the path changed hands since.
  const auto stamp = file_stamp(*file);
  if (!stamp) return std::nullopt;

  std::uint64_t digest_bytes = 0;
  Meta meta{};
  std::uint64_t start = 0;
  bool resumed = false;
  if (saved) {
    if (same_stamp(*stamp, *saved)) {
      if (saved->offset >= stamp->size || (!asked && !keep(*saved_meta))) return saved_meta;
      resumed = true;
    } else if (file_fingerprint_matches(*file, saved->ino, stamp->size, saved->offset, saved->head,
                                        saved->tail, &digest_bytes)) {
      if (saved->offset > 0 && !keep(*saved_meta)) {
        // Only grown: remember the new stamp, so the next call finds the file unchanged.
        AgentIndexEntry entry = *saved;
        entry.size = stamp->size;
        entry.mtime = stamp->mtime;
        index.put(key, std::move(entry));
        index.count_reads(0, digest_bytes);
        return saved_meta;
      }
      resumed = true;
    }
    if (resumed) {
      meta = *saved_meta;
      start = saved->offset;
    }
  }

  std::uint64_t line_bytes = 0;
  bool at_end = false;
  const std::uint64_t offset =
      fold_lines(*file, stamp->size, start, meta, keep, fold, line_bytes, at_end, index.log());

  // The fingerprint at the new offset, from the file that was read. What the saved entry
  // already covers is not digested again: its head once the offset is past it, both digests
  // when no line was added.
  std::string head;
  std::string tail;
  if (resumed && offset == start && !saved->head.empty() && !saved->tail.empty()) {
    head = saved->head;
    tail = saved->tail;
  } else {
    std::optional<std::string> new_head;
    if (resumed && start >= kFingerprintSpan && !saved->head.empty())
      new_head = saved->head;
    else
      new_head = digest_file_range(*file, 0, std::min(offset, kFingerprintSpan), &digest_bytes);
    const std::optional<std::string> new_tail =
        offset <= kFingerprintSpan
            ? new_head
            : digest_file_range(*file, fingerprint_tail_start(offset), offset, &digest_bytes);
    if (new_head && new_tail) {
      head = std::move(*new_head);
      tail = std::move(*new_tail);
    }
  }

  AgentIndexEntry entry;
  entry.size = stamp->size;
  entry.mtime = stamp->mtime;
  entry.ino = stamp->ino;
  entry.offset = offset;
  entry.head = std::move(head);
  entry.tail = std::move(tail);
  entry.state = records::JsonValue(Agent<Meta>::to_value(meta));
  entry.ver = Agent<Meta>::kVersion;
  // Read to its end at the stamp the entry keeps (a file that grew meanwhile was read past it,
  // and its next call reads on as usual).
  const bool whole = at_end && start + line_bytes == stamp->size;
  index.put(key, std::move(entry), whole);
  index.count_reads(line_bytes, digest_bytes);
  return meta;
}

}  // namespace

std::optional<records::ClaudeMeta> read_claude_meta_incremental(AgentIndexCache& index,
                                                                const std::filesystem::path& path) {
  return read_incremental<records::ClaudeMeta>(index, path, nullptr, nullptr, &Agent<records::ClaudeMeta>::fold);
}

std::optional<records::CodexMeta> read_codex_meta_incremental(
    AgentIndexCache& index, const std::filesystem::path& path,
    const KeepReading<records::CodexMeta>& keep_reading) {
  return read_incremental(index, path, nullptr, &keep_reading, &Agent<records::CodexMeta>::fold);
}

std::optional<records::GeminiMeta> read_gemini_meta_incremental(
    AgentIndexCache& index, const std::filesystem::path& path,
    const KeepReading<records::GeminiMeta>& keep_reading, GeminiLineFold fold) {
  return read_incremental(index, path, nullptr, &keep_reading, fold);
}

std::optional<records::PiMeta> read_pi_meta_incremental(AgentIndexCache& index,
                                                        const std::filesystem::path& path,
                                                        const KeepReading<records::PiMeta>& keep_reading) {
  return read_incremental(index, path, nullptr, &keep_reading, &Agent<records::PiMeta>::fold);
}

std::optional<records::ClaudeMeta> read_claude_meta_incremental(AgentIndexCache& index,
                                                                const std::filesystem::path& path,
                                                                const platform::File& file) {
  return read_incremental<records::ClaudeMeta>(index, path, &file, nullptr, &Agent<records::ClaudeMeta>::fold);
}

std::optional<records::CodexMeta> read_codex_meta_incremental(
    AgentIndexCache& index, const std::filesystem::path& path, const platform::File& file,
    const KeepReading<records::CodexMeta>& keep_reading) {
  return read_incremental(index, path, &file, &keep_reading, &Agent<records::CodexMeta>::fold);
}

std::optional<records::GeminiMeta> read_gemini_meta_incremental(
    AgentIndexCache& index, const std::filesystem::path& path, const platform::File& file,
    const KeepReading<records::GeminiMeta>& keep_reading, GeminiLineFold fold) {
  return read_incremental(index, path, &file, &keep_reading, fold);
}

std::optional<records::PiMeta> read_pi_meta_incremental(AgentIndexCache& index,
                                                        const std::filesystem::path& path,
                                                        const platform::File& file,
                                                        const KeepReading<records::PiMeta>& keep_reading) {
  return read_incremental(index, path, &file, &keep_reading, &Agent<records::PiMeta>::fold);
}

}  // namespace lumo::store
