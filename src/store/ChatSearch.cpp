#include "store/ChatSearch.h"

#include "base/JsonLines.h"
#include "base/JsonSkim.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileRange.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace lumo::store {

using records::ChatHit;
using records::ChatSearchResult;
using records::MessageHit;
using records::Session;

namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::size_t kSnippetBefore = 40;
constexpr std::size_t kSnippetAfter = 80;
constexpr std::size_t kSnippetFallback = 120;

// One chat as the search sees it.
struct Row {
  Session chat;
  const SearchProject* project = nullptr;
  std::string workspace;  // the workspace's name; "" for none, the root one or an unreadable one
};

// A transcript entry that matched.
struct Match {
  std::string who;
  std::uint64_t offset = 0;
  std::uint64_t ts = 0;
  std::string text;
};

// The name a chat's workspace shows in results. One search loads each workspace once.
class WorkspaceNames {
 public:
  explicit WorkspaceNames(const platform::DataFolder& data) : m_data(data) {}

  std::string name_of(std::string_view folder, const std::optional<std::string>& id) {
    if (!id) return "";
    auto key = std::make_pair(std::string(folder), *id);
    auto found = m_names.find(key);
    if (found != m_names.end()) return found->second;
    std::string name;
    if (auto workspace = load_workspace(m_data, folder, *id); workspace && !workspace->implicit)
      name = workspace->name;
    m_names.emplace(std::move(key), name);
    return name;
  }

 private:
  const platform::DataFolder& m_data;
  std::map<std::pair<std::string, std::string>, std::string> m_names;
};

// The raw text of a JSON number when it is a non-negative integer, as a JSON parser keeps it
// ("-0" is 0; a fraction, an exponent or a value beyond 64 bits is none).
std::optional<std::uint64_t> json_unsigned(std::string_view value) {
  bool negative = false;
  if (value.starts_with('-')) {
    negative = true;
    value.remove_prefix(1);
  }
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  if (negative && number != 0) return std::nullopt;
  return number;
}

// Looks at one whole line whose lower-case form holds the query: a JSON object of a searched
// kind whose text holds the query too becomes a match.
void match_line(std::string_view line, std::uint64_t offset, std::string_view q, std::vector<Match>& out) {
  std::string repaired;
  if (!base::is_valid_utf8(line)) {
    repaired = base::to_valid_utf8(line);
    line = repaired;
  }
  std::string_view values[3];
  if (base::json_pick_members(base::trim_end(line), {"kind", "text", "ts"}, values) !=
      base::SkimResult::Object)
    return;
  if (!base::json_is_string(values[0])) return;
  auto who = records::message_hit_who(base::decode_json_string(values[0]).value_or(""));
  if (!who) return;
  std::string text;
  if (base::json_is_string(values[1])) text = base::decode_json_string(values[1]).value_or("");
  if (!base::lower_contains(text, q)) return;
  out.push_back(Match{std::move(*who), offset, json_unsigned(values[2]).value_or(0), std::move(text)});
}

// The query as a transcript line holds it: inside a JSON string, with quotes, backslashes and
// control characters escaped as the transcript's writers escape them.
std::string as_written(std::string_view q) {
  std::string quoted;
  base::append_json_string(quoted, q);
  return quoted.substr(1, quoted.size() - 2);
}

// The matches of a transcript's bytes, in file order. Only lines ended by "\n" count, and only
// those whose raw lower-case text holds `q` as written there are parsed.
std::vector<Match> scan_transcript(std::string_view bytes, std::string_view q) {
  std::vector<Match> matches;
  const std::string raw = as_written(q);
  if (!base::is_ascii(q)) {
    // An ASCII line lower-cases to ASCII only, so only the others can hold such a query.
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
      std::string_view line = bytes.substr(start, end - start);
      if (!base::is_ascii(line) && base::lower_contains(line, raw)) match_line(line, start, q, matches);
    }
    return matches;
  }
  // An ASCII query: look for it in the whole file with A to Z folded, and look only at the lines
  // it is found in, plus the rare lines with a character that lower-cases into ASCII, for which
  // folding A to Z is not enough (see base::has_non_ascii_lowering_to_ascii).
  const base::AsciiFoldedFinder finder(raw);
  auto next_hit = [&](std::size_t from) { return finder.find(bytes, from); };
  auto next_special = [&](std::size_t from) { return base::find_non_ascii_lowering_to_ascii(bytes, from); };
  std::size_t hit = next_hit(0);
  std::size_t special = next_special(0);
  while (true) {
    const std::size_t at = std::min(hit, special);
    if (at == std::string_view::npos) break;
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) break;  // the last line, still without its line end
    const std::size_t start = at == 0 ? 0 : bytes.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    const std::string_view line = bytes.substr(start, end - start);
    const bool found =
        (hit < end && hit + raw.size() <= end) || (special < end && base::lower_contains(line, raw));
    if (found) match_line(line, start, q, matches);
    if (hit != std::string_view::npos && hit <= end) hit = next_hit(end + 1);
    if (special != std::string_view::npos && special <= end) special = next_special(end + 1);
  }
  return matches;
}

// The rows of the projects' chats, newest `updated` first.
std::vector<Row> chat_rows(const platform::DataFolder& data, std::span<const SearchProject> projects) {
  std::vector<Row> rows;
  WorkspaceNames names(data);
  for (const SearchProject& project : projects) {
    for (Session& chat : list_sessions(data, project.folder)) {
      std::string workspace = names.name_of(project.folder, chat.workspace_id);
      rows.push_back(Row{std::move(chat), &project, std::move(workspace)});
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.chat.updated > b.chat.updated; });
  return rows;
}

// The text with each Markdown inline link "[label](target)" reduced to its label.
std::string link_labels(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('[', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find(']', open + 1);
    if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == '(') {
      const std::size_t end = text.find(')', close + 2);
      if (end != std::string_view::npos) {
        out.append(text.substr(open + 1, close - open - 1));
        pos = end + 1;
        continue;
      }
    }
    out.push_back('[');
    pos = open + 1;
  }
  return out;
}

// The Markdown marks a snippet leaves out: headings, emphasis, quotes and code.
bool is_snippet_mark(char c) {
  return c == '#' || c == '*' || c == '>' || c == '`';
}

// The characters [from, to) of a text, counted in scalar values.
std::string_view scalar_slice(std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t start = base::first_scalars(text, from).size();
  const std::size_t end = base::first_scalars(text, to).size();
  return text.substr(start, end - start);
}

}  // namespace

ChatSearchResult search_chats(const platform::DataFolder& data, std::span<const SearchProject> projects,
                              std::string_view query, std::uint64_t limit, const SearchBudget& budget) {
  ChatSearchResult result;
  const std::string q = base::to_lower(base::trim(query));
  const std::vector<Row> rows = chat_rows(data, projects);
  for (const Row& row : rows) {
    if (!records::is_chat_hit(query, row.chat.title, row.project->name, row.workspace)) continue;
    result.chats.push_back(ChatHit{row.project->folder, row.project->name, row.chat.id, row.chat.title,
                                   row.chat.harness, row.workspace, row.chat.updated, row.chat.archived,
                                   row.chat.hidden});
  }
  if (q.empty()) return result;

  std::uint64_t counted = 0;
  for (const Row& row : rows) {
    const auto file = chat_transcript_path(data, row.project->folder, row.chat.id);
    if (!file) continue;
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(*file, ec);
    if (ec) continue;
    // A transcript passed over is told in the answer, so the page can say the search was cut.
    if (size > budget.file_bytes || counted + size > budget.total_bytes) {
      ++result.unsearched_chats;
      continue;
    }
    counted += size;
    auto bytes = platform::read_bytes_retry(*file, data.clock());
    if (!bytes) continue;
    const std::vector<Match> matches = scan_transcript(*bytes, q);
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
      ++result.total_messages;
      if (result.messages.size() >= limit) continue;
      auto snippet = search_snippet(match->text, query);
      if (!snippet) continue;
      result.messages.push_back(MessageHit{row.project->folder, row.project->name, row.chat.id,
                                           row.chat.title, row.chat.harness, match->offset, match->ts,
                                           match->who, std::move(*snippet)});
    }
  }
  return result;
}

std::optional<std::string> search_snippet(std::string_view text, std::string_view query) {
  const std::string valid = base::is_valid_utf8(text) ? std::string(text) : base::to_valid_utf8(text);
  std::string cleaned = link_labels(valid);
  std::erase_if(cleaned, is_snippet_mark);
  const std::string c = base::collapse_white_space(cleaned);
  const std::string l = base::to_lower(c);
  const std::string p = base::to_lower(base::trim(query));
  // The query as the text was cleaned, so that one holding the marks ("#include", "a->b",
  // "**bold**") or runs of white space is found where the text shows it.
  std::string marked_out = p;
  std::erase_if(marked_out, is_snippet_mark);
  const std::string q = base::collapse_white_space(marked_out);
  // A text that holds the query only in what the cleaning took away (a link's target, marks that
  // split it) is still a match: the start of the text stands for it.
  const auto fallback = [&]() -> std::optional<std::string> {
    if (!base::lower_contains(valid, p)) return std::nullopt;
    return std::string(base::first_scalars(c, kSnippetFallback));
  };
  const std::size_t length = base::scalar_count(c);
  if (!q.empty() && base::scalar_count(l) == length) {
    // Both are well-formed UTF-8, so a match of the bytes is a match of whole characters.
    const std::size_t byte = l.find(q);
    if (byte == std::string::npos) return fallback();
    const std::size_t i = base::scalar_count(std::string_view(l).substr(0, byte));
    const std::size_t end = i + base::scalar_count(q) + kSnippetAfter;
    std::string snippet;
    if (i > kSnippetBefore) snippet += kEllipsis;
    snippet += scalar_slice(c, i > kSnippetBefore ? i - kSnippetBefore : 0, std::min(length, end));
    if (end < length) snippet += kEllipsis;
    return snippet;
  }
  if (!p.empty() && (q.empty() || l.find(q) == std::string::npos)) return fallback();
  return std::string(base::first_scalars(c, kSnippetFallback));
}

namespace {

// The whole lines of the transcript from `from`: at most kExportPageBytes of them, or one longer
// line; `next` where they end, none at the end of the file.
std::string transcript_page(const platform::File& file, std::uint64_t from, std::optional<std::uint64_t>& next) {
  next.reset();
  for (std::uint64_t want = kExportPageBytes;; want *= 2) {
    auto bytes = platform::read_file_range(file, from, from + want);
    if (!bytes) return {};
    if (bytes->size() < want) return std::move(*bytes);  // the file ends here
    const std::size_t end = bytes->rfind('\n');
    if (end == std::string::npos) continue;  // one line longer than the page: read on
    bytes->resize(end + 1);
    next = from + bytes->size();
    return std::move(*bytes);
  }
}

// Where a saved export starts: the home's Downloads folder when it is there, else the home
// itself; "" without a home.
std::string export_save_folder(const std::optional<std::filesystem::path>& home) {
  if (!home) return {};
  std::error_code ec;
  const std::filesystem::path downloads = *home / "Downloads";
  return std::filesystem::is_directory(downloads, ec) ? downloads.string() : home->string();
}

}  // namespace

Result<ExportSource> export_chat_source(const platform::DataFolder& data, std::string_view folder,
                                        std::string_view sid, const HistorySync& sync_history) {
  auto chat = load_session(data, folder, sid);
  if (!chat) return Error("That chat is gone.");
  if (chat->imported && sync_history) sync_history(folder, sid);
  std::optional<records::Workspace> workspace;
  if (chat->workspace_id) workspace = load_workspace(data, folder, *chat->workspace_id);
  const std::string home = data.home() ? data.home()->string() : "";
  ExportSource source;
  source.meta = records::export_meta_of(*chat, workspace ? &*workspace : nullptr, folder, home);
  source.meta.save_folder = export_save_folder(data.home());
  source.transcript = chat_transcript_path(data, folder, sid);
  return source;
}

Result<records::ExportRows> export_chat_rows(const platform::DataFolder& data, std::string_view folder,
                                             std::string_view sid, const HistorySync& sync_history,
                                             std::uint64_t from) {
  auto source = TRY(export_chat_source(data, folder, sid, from == 0 ? sync_history : HistorySync()));
  records::ExportRows rows;
  rows.meta = std::move(source.meta);
  if (!source.transcript) return rows;
  auto file = platform::open_read_retry(*source.transcript, data.clock());
  if (!file) return rows;  // no transcript yet
  rows.rows = records::export_rows(base::parse_json_lines(transcript_page(*file, from, rows.next)));
  return rows;
}

}  // namespace lumo::store
