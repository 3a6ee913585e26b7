#include "store/SessionLineSummaries.h"

#include "base/DateTime.h"
#include "base/JsonSkim.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/PathText.h"
#include "records/CodexUsage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::store {

using base::json_is_object;
using base::json_is_string;
using base::json_pick_members;
using base::json_string_equals;
using base::parse_iso_datetime_ms;
using base::SkimResult;

namespace {

constexpr std::size_t kPreviewLength = 80;

// Values taken from a line that was checked whole are walked without checking them again.
constexpr base::JsonTrust kChecked = base::JsonTrust::Checked;

// A string value of a checked line (every value this file decodes is one), decoded without
// checking it again: a line's strings are checked once, when the line is.
std::optional<std::string> decode_json_string(std::string_view value) {
  return base::decode_json_string(value, kChecked);
}

// The members of one session line (and an inner pick, when given). Bytes that are not UTF-8 are
// replaced first, so a stray byte in one message does not cost the whole line; `repaired` keeps
// that text alive.
template <std::size_t N>
SkimResult pick_line(std::string_view line, std::initializer_list<std::string_view> keys,
                     std::array<std::string_view, N>& values, std::string& repaired,
                     const base::JsonInnerPick* inner = nullptr) {
  auto pick = [&](std::string_view text) {
    return inner ? json_pick_members(text, keys, values, *inner) : json_pick_members(text, keys, values);
  };
  const SkimResult result = pick(line);
  if (result != SkimResult::NotJson || base::is_valid_utf8(line)) return result;
  repaired = base::to_valid_utf8(line);
  return pick(repaired);
}

std::string text_or_empty(std::string_view value) {
  return decode_json_string(value).value_or(std::string());
}

// A JSON date-time text in Unix ms; 0 for anything else.
std::uint64_t time_ms(std::string_view value) {
  auto text = decode_json_string(value);
  if (!text) return 0;
  return parse_iso_datetime_ms(*text).value_or(0);
}

// A value taken from a checked line as a tree; null when it nests too deep to be one.
nlohmann::ordered_json parse_value(std::string_view text) {
  auto value = base::parse_json(text);
  return value ? std::move(*value) : nlohmann::ordered_json();
}

// A message's text part: {"type": "text", "text": "..."}.
bool is_text_part(std::span<const std::string_view> part) {
  return json_string_equals(part[0], "text") && json_is_string(part[1]);
}

// A message's "content" and its first text part, picked while its line is checked, so that the
// line is walked once.
struct MessagePick {
  std::array<std::string_view, 1> content{};
  std::array<std::string_view, 2> text_part{};  // type, text
  // The message's text: a text content itself, or the text of its first text part.
  std::optional<std::string> text() const {
    if (json_is_string(content[0])) return decode_json_string(content[0]);
    if (!text_part[1].empty()) return decode_json_string(text_part[1]);
    return std::nullopt;
  }
};

// Whether the text starts with a note Lumo puts in front of a request: "(Lumo" and then ":", ","
// or a space ("(Lumo: ...", "(Lumo, ...", "(Lumo state, ...").
bool starts_with_lumo_note(std::string_view text) {
  constexpr std::string_view kStart = "(Lumo";
  if (!text.starts_with(kStart) || text.size() == kStart.size()) return false;
  const char next = text[kStart.size()];
  return next == ':' || next == ',' || next == ' ';
}

// The text with the notes Lumo puts in front of a request ("(Lumo: ...)", each a paragraph of its
// own) passed over; "" when there is nothing after them.
std::string_view after_lumo_notes(std::string_view text) {
  std::string_view trimmed = base::trim(text);
  while (starts_with_lumo_note(trimmed)) {
    const std::size_t end = trimmed.find("\n\n");
    if (end == std::string_view::npos) return {};
    trimmed = base::trim(trimmed.substr(end + 2));
  }
  return trimmed;
}

constexpr std::string_view kSpokenFraming = "A voice request from the user, relayed by Lumo";

// The lines under a "[...]" heading of a spoken request, up to the next heading or blank line.
std::optional<std::string> section_under(const std::vector<std::string_view>& lines,
                                         std::string_view heading) {
  const auto at =
      std::ranges::find_if(lines, [&](std::string_view line) { return base::trim(line) == heading; });
  if (at == lines.end()) return std::nullopt;
  std::string out;
  for (auto it = at + 1; it != lines.end(); ++it) {
    const std::string_view line = base::trim(*it);
    if (line.empty() || line.starts_with('[')) break;
    if (!out.empty()) out += '\n';
    out.append(line);
  }
  return out;
}

}  // namespace

std::string request_words(std::string_view text) {
  const std::string_view request = after_lumo_notes(text);
  if (!request.starts_with(kSpokenFraming)) return std::string(text);
  const std::vector<std::string_view> lines = base::split(request, '\n');
  if (auto reviewed = section_under(lines, "[Request \u2014 reviewed by the user]");
      reviewed && !reviewed->empty())
    return std::move(*reviewed);
  // Of the voice conversation, the user's lines only.
  std::string said;
  if (const auto talk = section_under(lines, "[Voice conversation \u2014 the user's words are the task]"))
    for (const std::string_view line : base::split(*talk, '\n')) {
      if (!line.starts_with("User: ")) continue;
      if (!said.empty()) said += '\n';
      said.append(base::trim(line.substr(6)));
    }
  if (!said.empty()) return said;
  return section_under(lines, "[Lumo's paraphrase \u2014 reference/hint only]").value_or(std::string());
}

std::string first_line_preview(std::string_view text) {
  // The notes Lumo puts in front of a request it sends are not the user's words: the preview
  // starts after them.
  const std::string_view trimmed = after_lumo_notes(text);
  if (trimmed.empty() || trimmed.starts_with('/') || trimmed.starts_with('<') || trimmed.starts_with('[')) {
    return "";
  }
  std::string_view line = trimmed.substr(0, trimmed.find('\n'));
  if (line.size() < trimmed.size() && line.ends_with('\r')) line.remove_suffix(1);
  return base::truncate_ellipsis(base::trim(line), kPreviewLength);
}

namespace {

// A title of Claude Code's own: the line's type, where its member is among the members a line is
// read for, and its rank (ClaudeMeta::title_rank).
struct OwnTitle {
  std::string_view type;
  std::size_t member;
  std::uint32_t rank;
};
constexpr OwnTitle kOwnTitles[] = {{"summary", 5, 1}, {"ai-title", 6, 2}, {"custom-title", 7, 3}};

// The text between `<tag>` and `</tag>`, or nullopt when the text has no such pair.
std::optional<std::string_view> tagged(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start + open.size(), end - start - open.size());
}

// What a user line asks, as a title and first request can take it: a slash command's
// arguments stand for the command; other tagged text ("<local-command-stdout>", ...) has none.
std::string claude_request_text(const std::string& text) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.starts_with("<command-name>") || trimmed.starts_with("<command-message>")) {
    const auto args = tagged(trimmed, "<command-args>", "</command-args>");
    return args ? std::string(base::trim(*args)) : std::string();
  }
  return request_words(text);
}

}  // namespace

void claude_meta_from_lines(records::ClaudeMeta& meta, std::string_view line) {
  std::string repaired;
  std::array<std::string_view, 9> members{};
  MessagePick message_pick;
  const base::JsonInnerPick inner{.member = 2,  // "message"
                                  .keys = {"content"},
                                  .values = message_pick.content,
                                  .array = 0,
                                  .element_keys = {"type", "text"},
                                  .element_values = message_pick.text_part,
                                  .accept = &is_text_part};
  if (pick_line(line,
                {"type", "timestamp", "message", "isMeta", "isSidechain", "summary", "aiTitle", "customTitle",
                 "isCompactSummary"},
                members, repaired, &inner) != SkimResult::Object)
    return;
  const auto [type, timestamp, message, is_meta, is_sidechain, summary, ai_title, custom_title,
              compact_summary] = members;
  if (meta.created_ms == 0 && json_is_string(timestamp)) meta.created_ms = time_ms(timestamp);
  for (const OwnTitle& own : kOwnTitles) {
    if (!json_string_equals(type, own.type)) continue;
    const std::string full = text_or_empty(members[own.member]);
    const std::string_view first = base::trim(std::string_view(full).substr(0, full.find('\n')));
    if (!first.empty() && own.rank >= meta.title_rank) {
      meta.title = base::truncate_ellipsis(first, kPreviewLength);
      meta.title_rank = own.rank;
    }
    return;
  }
  (void)summary;
  (void)ai_title;
  (void)custom_title;
  if (message.empty()) return;
  const bool user = json_string_equals(type, "user");
  if (!user && !json_string_equals(type, "assistant")) return;
  // A sub-agent's transcript, as older Claude Code kept it beside the sessions: never a chat.
  if (meta.msg_count == 0 && is_sidechain == "true") meta.sidechain = true;
  // Lines Claude Code wrote itself (a slash command's expanded body, the local-command caveat,
  // a compaction's summary of the earlier conversation) are neither messages of the user nor a
  // title.
  if (is_meta == "true" || compact_summary == "true") return;

  ++meta.msg_count;
  if (user) {
    if (!meta.first_user.empty()) return;
    const auto text = message_pick.text();
    if (!text) return;
    const std::string request = claude_request_text(*text);
    std::string preview = first_line_preview(request);
    // Commands without arguments and tagged notes ("/...", "<...", "[...") have no preview; a
    // later message names the chat.
    if (preview.empty()) return;
    meta.first_user = base::truncate_ellipsis(base::trim(request), kSummaryTextLimit);
    if (meta.title_rank == 0) meta.title = std::move(preview);
  } else {
    const auto text = message_pick.text();
    if (!text) return;
    const std::string_view trimmed = base::trim(*text);
    if (!trimmed.empty()) meta.last_agent = base::truncate_ellipsis(trimmed, kSummaryTextLimit);
  }
}

std::string codex_subagent_name(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object() || value.empty()) return "";
  for (const auto& [name, member] : value.items()) {
    if (member.is_string()) return member.get<std::string>();
  }
  return value.begin().key();
}

namespace {

void codex_session_meta(records::CodexMeta& meta, std::string_view payload, std::string_view line_timestamp) {
  meta.seen = true;
  std::array<std::string_view, 5> p{};  // id, session_id, cwd, timestamp, source
  json_pick_members(payload, {"id", "session_id", "cwd", "timestamp", "source"}, p, kChecked);
  meta.id = text_or_empty(p[0].empty() ? p[1] : p[0]);
  meta.cwd = text_or_empty(p[2]);
  meta.created_ms = time_ms(line_timestamp.empty() ? p[3] : line_timestamp);
  std::array<std::string_view, 1> subagent{};
  if (json_pick_members(p[4], {"subagent"}, subagent, kChecked) == SkimResult::Object && !subagent[0].empty())
    meta.subagent = codex_subagent_name(parse_value(subagent[0]));
}

void codex_response_item(records::CodexMeta& meta, std::string_view payload) {
  std::array<std::string_view, 3> p{};  // type, role, content
  if (json_pick_members(payload, {"type", "role", "content"}, p, kChecked) != SkimResult::Object) return;
  if (!json_string_equals(p[0], "message")) return;
  ++meta.msg_count;
  if (!json_string_equals(p[1], "user") || !meta.first_user.empty()) return;
  base::JsonElements elements(p[2]);
  std::array<std::string_view, 2> part{};  // type, text
  while (elements.next_object({"type", "text"}, part)) {
    if (!json_string_equals(part[0], "input_text")) continue;
    const std::string text = text_or_empty(part[1]);
    const std::optional<std::string_view> found = codex_user_words(text);
    if (!found) continue;
    const std::string words = request_words(*found);
    if (first_line_preview(words).empty()) continue;
    meta.first_user = base::truncate_ellipsis(words, kSummaryTextLimit);
    return;
  }
}

void codex_event(records::CodexMeta& meta, std::string_view payload, std::string_view line_timestamp) {
  std::array<std::string_view, 2> p{};  // type, rate_limits
  if (json_pick_members(payload, {"type", "rate_limits"}, p, kChecked) != SkimResult::Object) return;
  if (!json_string_equals(p[0], "token_count") || p[1].empty()) return;
  if (auto usage = records::usage_from_codex_rate_limits(parse_value(p[1]), time_ms(line_timestamp)))
    meta.limits = std::move(*usage);
}

}  // namespace

void codex_meta_from_line(records::CodexMeta& meta, std::string_view line) {
  std::string repaired;
  std::array<std::string_view, 3> members{};  // type, payload, timestamp
  if (pick_line(line, {"type", "payload", "timestamp"}, members, repaired) != SkimResult::Object) return;
  const auto [type, payload, timestamp] = members;
  if (json_string_equals(type, "session_meta")) {
    if (!meta.seen) codex_session_meta(meta, payload, timestamp);
  } else if (json_string_equals(type, "turn_context")) {
    if (!meta.seen || meta.model) return;
    std::array<std::string_view, 1> model{};
    json_pick_members(payload, {"model"}, model, kChecked);
    if (json_is_string(model[0])) meta.model = decode_json_string(model[0]);
  } else if (json_string_equals(type, "response_item")) {
    if (meta.seen) codex_response_item(meta, payload);
  } else if (json_string_equals(type, "event_msg")) {
    codex_event(meta, payload, timestamp);
  }
}

namespace {

std::optional<std::string> content_text_of(std::string_view content_json) {
  if (json_is_string(content_json)) return decode_json_string(content_json);
  base::JsonElements elements(content_json);
  std::array<std::string_view, 1> text{};
  while (elements.next_object({"text"}, text)) {
    if (json_is_string(text[0])) return decode_json_string(text[0]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> content_text_from_json(std::string_view content_json) {
  // The walk below trusts its text, so text from outside is checked first.
  if (!base::json_is_valid(content_json)) return std::nullopt;
  return content_text_of(content_json);
}

namespace {

// Keeps the first user text that has a preview, cut to the summary's limit.
void take_first_user(std::string& first_user, std::string_view content) {
  if (!first_user.empty()) return;
  const auto text = content_text_of(content);
  if (!text) return;
  const std::string words = request_words(*text);
  if (!first_line_preview(words).empty()) first_user = base::truncate_ellipsis(words, kSummaryTextLimit);
}

}  // namespace

void pi_meta_from_line(records::PiMeta& meta, std::string_view line) {
  std::string repaired;
  std::array<std::string_view, 8> members{};
  const SkimResult shape = pick_line(
      line, {"type", "id", "cwd", "timestamp", "message", "name", "modelId", "provider"}, members, repaired);
  const auto [type, id, cwd, timestamp, message, name, model_id, provider] = members;
  if (!meta.head) {
    meta.head = true;
    if (shape == SkimResult::Object && json_string_equals(type, "session")) {
      meta.id = text_or_empty(id);
      meta.cwd = text_or_empty(cwd);
      meta.created_ms = time_ms(timestamp);
      meta.bad = meta.id.empty();
    } else {
      meta.bad = true;
    }
    return;
  }
  if (shape != SkimResult::Object) return;
  if (json_string_equals(type, "message")) {
    ++meta.msg_count;
    if (!meta.first_user.empty()) return;
    std::array<std::string_view, 2> m{};  // role, content
    json_pick_members(message, {"role", "content"}, m, kChecked);
    if (json_string_equals(m[0], "user")) take_first_user(meta.first_user, m[1]);
  } else if (json_string_equals(type, "session_info")) {
    if (json_is_string(name)) meta.name = text_or_empty(name);
  } else if (json_string_equals(type, "model_change")) {
    const std::string model = text_or_empty(model_id);
    if (model.empty()) return;
    const std::string by = text_or_empty(provider);
    meta.model = by.empty() ? model : by + "/" + model;
  }
}

bool path_within_ignore_case(std::string_view path, std::string_view folder) {
  return platform::path_is_within(base::to_lower(path), base::to_lower(folder));
}

bool codex_listing_keep_reading(const std::vector<std::string>& project_folders,
                                const records::CodexMeta& meta) {
  if (!meta.seen) return true;
  return std::ranges::any_of(
      project_folders, [&](const std::string& folder) { return path_within_ignore_case(meta.cwd, folder); });
}

bool pi_listing_keep_reading(const records::PiMeta& meta) {
  return !meta.bad;
}

std::optional<std::string_view> codex_user_words(std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.starts_with("# AGENTS.md instructions") || trimmed.starts_with('<')) return std::nullopt;
  static constexpr std::string_view kIdeContext = "# Context from my IDE setup:";
  static constexpr std::string_view kRequest = "## My request for Codex:";
  if (trimmed.starts_with(kIdeContext)) {
    const std::size_t at = trimmed.find(kRequest);
    if (at == std::string_view::npos) return std::nullopt;
    return base::trim(trimmed.substr(at + kRequest.size()));
  }
  return trimmed;
}

}  // namespace lumo::store
