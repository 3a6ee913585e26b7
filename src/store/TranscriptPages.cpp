#include "store/TranscriptPages.h"

#include "base/Ids.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileRange.h"
#include "platform/FileReading.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/detail/LineWalk.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::store {

using nlohmann::ordered_json;
using records::TranscriptPage;
using records::TranscriptSince;

namespace {

constexpr std::uint64_t kEndProbe = 4 * 1024;
constexpr std::uint64_t kFirstWindow = 64 * 1024;
constexpr std::uint64_t kGrowth = 4;
constexpr std::uint64_t kSinceGapLimit = 512 * 1024;
constexpr std::uint64_t kFreshRows = 100;

std::size_t count_feeds(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

// The offset just after the n-th line feed of `text` (n >= 1, and `text` holds at least n).
std::size_t after_nth_feed(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i)
    at = text.find('\n', at) + 1;
  return at;
}

// H: the end of the file's complete lines (just after its last line feed, 0 without one). The
// common case reads 4 KiB from the end.
std::optional<std::uint64_t> complete_lines_end(const platform::File& file, std::uint64_t size) {
  for (std::uint64_t window = kEndProbe;; window *= kGrowth) {
    const std::uint64_t span = std::min(window, size);
    auto bytes = platform::read_file_range(file, size - span, size);
    if (!bytes) return std::nullopt;
    const std::size_t feed = bytes->rfind('\n');
    if (feed != std::string::npos) return size - span + feed + 1;
    if (span == size) return 0;
  }
}

// Up to n rows from `after` (clamped to H) onwards, in chunks growing from 64 KiB.
void page_forward(const platform::File& file, std::uint64_t after, std::uint64_t end_of_lines,
                  std::uint64_t n, TranscriptPage& page) {
  const std::uint64_t from = std::min(after, end_of_lines);
  page.start = from;
  page.end = from;
  std::string taken;
  for (std::uint64_t chunk = kFirstWindow;; chunk *= kGrowth) {
    const bool reaches_end = chunk >= end_of_lines - from;
    auto bytes = platform::read_file_range(file, from, reaches_end ? end_of_lines : from + chunk);
    if (!bytes) return;
    const std::size_t last = bytes->rfind('\n');
    if (last == std::string::npos) {
      if (n == 0 || reaches_end) return;
      continue;
    }
    const std::size_t feeds = count_feeds(std::string_view(*bytes).substr(0, last + 1));
    if (feeds < n && !reaches_end) continue;
    const std::size_t length = feeds >= n ? (n == 0 ? 0 : after_nth_feed(*bytes, n)) : last + 1;
    taken = bytes->substr(0, length);
    break;
  }
  page.rows = parse_transcript_rows(taken, from);
  // The page ends after every line it took, rows or not: a run of lines that do not parse must
  // not hold the window in place for ever.
  page.end = from + taken.size();
}

// The last n rows before `upto`, in windows growing from 64 KiB.
void page_backward(const platform::File& file, std::uint64_t upto, std::uint64_t n, TranscriptPage& page) {
  std::string bytes;
  std::string_view text;
  std::uint64_t text_at = upto;
  for (std::uint64_t window = kFirstWindow;; window *= kGrowth) {
    const std::uint64_t low = upto > window ? upto - window : 0;
    // One byte early, so that a line starting exactly at `low` is seen to start there.
    const std::uint64_t from = low > 0 ? low - 1 : 0;
    auto read = platform::read_file_range(file, from, upto);
    if (!read) {
      text = {};
      text_at = upto;
      break;
    }
    bytes = std::move(*read);
    text = bytes;
    text_at = from;
    if (low > 0) {
      // The first line may be cut by the window.
      const std::size_t feed = text.find('\n');
      text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
      text_at = feed == std::string_view::npos ? upto : from + feed + 1;
    }
    if (low == 0 || count_feeds(text) >= n) break;
  }
  const std::size_t lines = count_feeds(text);
  if (lines > n) {
    const std::size_t drop = after_nth_feed(text, lines - n);
    text.remove_prefix(drop);
    text_at += drop;
  }
  page.rows = parse_transcript_rows(text, text_at);
  page.start = text_at;
  page.end = upto;
}

TranscriptPage page_of_open_file(const platform::File& file, const platform::OpenFileInfo& info,
                                 std::optional<std::uint64_t> before, std::optional<std::uint64_t> after,
                                 std::uint64_t n, std::uint64_t gen) {
  // Offsets of another generation mean nothing in this file: the newest page instead.
  const bool stale = gen != 0 && gen != info.generation;
  auto end_of_lines = complete_lines_end(file, info.size);
  if (!end_of_lines) return TranscriptPage{.reset = stale};
  TranscriptPage page;
  page.reset = stale;
  if (!stale && after)
    page_forward(file, *after, *end_of_lines, n, page);
  else
    page_backward(file, !stale && before && *before <= *end_of_lines ? *before : *end_of_lines, n, page);
  page.gen = info.generation;
  page.has_before = page.start > 0;
  page.has_after = page.end < *end_of_lines;
  return page;
}

// The latest send time in a transcript, read in steps so that a large file is never held whole.
// Only lines that can be a user request or a hand-over are parsed.
std::optional<std::uint64_t> latest_sent_time(const platform::DataFolder& data,
                                              const std::filesystem::path& path) {
  std::optional<std::uint64_t> latest;
  detail::for_each_entry_mentioning(path, data.clock(), {"user", "handoff"}, [&](const ordered_json& entry) {
    const std::string* kind = base::string_member(entry, "kind");
    if (!kind || (*kind != "user" && *kind != "handoff")) return;
    const auto ts = base::unsigned_member(entry, "ts");
    if (!ts) return;
    const std::uint64_t time = base::unsigned_member(entry, "sent_at").value_or(*ts);
    latest = std::max(latest.value_or(0), time);
  });
  return latest;
}

TranscriptSince since_of_open_file(const platform::File& file, const platform::OpenFileInfo& info,
                                   std::uint64_t offset, std::uint64_t gen) {
  if (info.size < offset || info.size - offset > kSinceGapLimit || gen != info.generation) {
    TranscriptPage page = page_of_open_file(file, info, std::nullopt, std::nullopt, kFreshRows, 0);
    return TranscriptSince{std::move(page.rows), page.end, page.gen, true, page.has_before};
  }
  // The new bytes, sized from the look just taken: a follower reads after every line, and each
  // further call into the system costs about what the line's own read does.
  auto bytes = std::make_optional<std::string>(static_cast<std::size_t>(info.size - offset), '\0');
  for (std::size_t done = 0; done < bytes->size();) {
    const auto n = platform::read_at(file, offset + done, bytes->data() + done, bytes->size() - done);
    if (!n) return TranscriptSince{.reset = true};
    if (*n == 0) {
      bytes->resize(done);  // the file shrank since: what it still held is read
      break;
    }
    done += *n;
  }
  const std::size_t last = bytes->rfind('\n');
  const std::size_t consumed = last == std::string::npos ? 0 : last + 1;
  TranscriptSince since;
  since.rows = parse_transcript_rows(std::string_view(*bytes).substr(0, consumed), offset);
  since.offset = offset + consumed;
  since.gen = info.generation;
  return since;
}

}  // namespace

std::vector<ordered_json> parse_transcript_rows(std::string_view bytes, std::uint64_t base) {
  std::vector<ordered_json> rows;
  std::uint64_t offset = base;
  for (std::size_t feed; (feed = bytes.find('\n')) != std::string_view::npos;) {
    if (auto value = base::parse_json_line(bytes.substr(0, feed))) {
      if (value->is_object()) (*value)["o"] = offset;
      rows.push_back(std::move(*value));
    }
    offset += feed + 1;
    bytes.remove_prefix(feed + 1);
  }
  return rows;
}

TranscriptPage read_transcript_page(const std::filesystem::path& path, std::optional<std::uint64_t> before,
                                    std::optional<std::uint64_t> after, std::uint64_t n, std::uint64_t gen,
                                    base::Clock& clock) {
  auto file = platform::open_read_retry(path, clock);
  if (!file) return {};
  return read_transcript_page(*file, before, after, n, gen);
}

TranscriptPage read_transcript_page(const platform::File& file, std::optional<std::uint64_t> before,
                                    std::optional<std::uint64_t> after, std::uint64_t n, std::uint64_t gen) {
  auto info = platform::open_file_info(file);
  if (!info) return {};
  return page_of_open_file(file, *info, before, after, n, gen);
}

TranscriptPage read_chat_transcript_page(const platform::DataFolder& data, std::string_view folder,
                                         std::string_view sid, std::optional<std::uint64_t> before,
                                         std::optional<std::uint64_t> after, std::uint64_t n,
                                         std::uint64_t gen) {
  auto path = chat_transcript_path(data, folder, sid);
  if (!path) return TranscriptPage{.reset = true};
  return read_transcript_page(*path, before, after, n, gen, data.clock());
}

TranscriptSince read_transcript_since(const platform::DataFolder& data, std::string_view folder,
                                      std::string_view sid, std::uint64_t offset, std::uint64_t gen) {
  // A follower comes here after every line, and each call into the system or path made of the
  // chat's folder costs about what the line's own read does: the file's name is spelled as text,
  // and the transcript stays open between reads while its name still names it, so that a read
  // is one look at the name and the read itself.
  if (!base::is_valid_chat_id(sid)) return TranscriptSince{.reset = true};
  auto project = data.project_path_to_read(folder);
  if (!project) return TranscriptSince{.reset = true};
  auto look = data.kept_files().look(chat_file_text(std::move(*project), sid, kTranscriptFile), data.clock());
  if (!look) return TranscriptSince{.reset = offset != 0 || gen != 0};
  return since_of_open_file(*look->file, look->info, offset, gen);
}

TranscriptSince read_transcript_since(const platform::File& file, std::uint64_t offset, std::uint64_t gen) {
  auto info = platform::open_file_info(file);
  if (!info) return TranscriptSince{.reset = true};
  return since_of_open_file(file, *info, offset, gen);
}

bool backfill_last_sent(const platform::DataFolder& data, std::string_view folder, records::Session& session) {
  if (session.last_sent || (session.imported && session.hidden)) return false;
  auto path = chat_transcript_path(data, folder, session.id);
  std::optional<std::uint64_t> latest = path ? latest_sent_time(data, *path) : std::nullopt;
  const std::uint64_t value = latest.value_or(session.created);
  session.last_sent = value;
  update_session(data, folder, session.id, [&](records::Session& stored) {
    if (stored.last_sent) return Save::No;
    stored.last_sent = value;
    return Save::Yes;
  });
  return true;
}

void backfill_last_sent(const platform::DataFolder& data, std::string_view folder,
                        std::vector<records::Session>& sessions) {
  // A chat that can't be read keeps its old time.
  for (records::Session& session : sessions) (void)backfill_last_sent(data, folder, session);
}

}  // namespace lumo::store
