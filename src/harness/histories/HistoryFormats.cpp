/*
 * Parses an agent's JSON-lines history into transcript entries and the agent's last to-do list.
 * One loop reads line after line, skips what is not a JSON object and hands the record to the
 * reader for the chosen format, which pushes into one shared HistoryEntries. State that must
 * outlive a line, such as the working folder or the calls still waiting for a result, is created
 * per parse and passed along. Calls have to be read before their results, because a result is
 * attached to an entry that already exists. Gemini chats take a separate path, since their later
 * records can change earlier messages.
 */
#include "harness/histories/HistoryFormats.h"

#include "base/DateTime.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/histories/detail/HistoryRecords.h"
#include "harness/histories/HistoryEntries.h"
#include "harness/histories/HistoryLineReader.h"
#include "store/SessionLineSummaries.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace detail {

// Gives 0 for a time that is missing, not a text or not readable as a date, so a bad timestamp
// never costs the record itself.
std::uint64_t record_time(const ordered_json& record, std::string_view name) {
  const std::string* text = base::string_member(record, name);
  if (!text) return 0;
  return base::parse_iso_datetime_ms(*text).value_or(0);
}

void push_tool_call(HistoryEntries& entries, std::string id, std::string_view name, const ordered_json& arguments,
                    std::string_view folder, std::uint64_t ts) {
  ToolSummary summary = history_tool_summary(name, arguments, folder);
  entries.push_tool(std::move(id), std::move(summary.kind), summary.title, ts);
}

// None and an empty list differ: an empty array is a list the agent cleared and replaces the
// earlier one, while none leaves the earlier list standing.
std::optional<std::vector<TodoItem>> todo_list_of(const ordered_json& arguments) {
  const ordered_json* list = base::find_member(arguments, "todos");
  if (!list) list = base::find_member(arguments, "plan");
  if (!list || !list->is_array()) return std::nullopt;
  return todo_items(*list);
}

}  // namespace detail

namespace {


// A call arrives as a "tool_use" item of an assistant record and its result as a "tool_result"
// item of a later user record; the call's "id" and the result's "tool_use_id" join the two.
void read_claude_record(const ordered_json& record, HistoryEntries& entries,
                        std::optional<std::vector<TodoItem>>& todos) {
  // Sub-agent lines belong to the sub-agent's own run; meta lines (a slash command's expanded
  // body, the local-command caveat) and the summary a compaction writes as a user line are Claude
  // Code's, not the user's.
  if (base::bool_or(record, "isSidechain", false) || base::bool_or(record, "isMeta", false) ||
      base::bool_or(record, "isCompactSummary", false))
    return;
  const std::uint64_t ts = detail::record_time(record, "timestamp");
  // The folder is read from each record itself, so unlike the Codex and pi readers this one
  // carries no folder from line to line.
  const std::string folder = base::string_or_empty(record, "cwd");
  // A missing "message" or "content" ends up as null, which is neither text nor array, so such a
  // record adds nothing.
  const ordered_json& content = base::member_or_null(base::member_or_null(record, "message"), "content");
  const std::string type = base::string_or_empty(record, "type");
  if (type == "assistant") {
    if (content.is_string()) entries.push_agent(content.get<std::string>(), ts);
    if (!content.is_array()) return;
    for (const ordered_json& item : content) {
      const std::string kind = base::string_or_empty(item, "type");
      if (kind == "thinking") {
        entries.push_thought(base::string_or_empty(item, "thinking"), ts);
      } else if (kind == "tool_use") {
        std::string name = base::string_or_empty(item, "name");
        if (name.empty()) name = "tool";
        const ordered_json& input = base::member_or_null(item, "input");
        // Each readable list overwrites the one before, which leaves the last one at the end of
        // the parse. The call is still pushed as a tool entry as well.
        if (name == "TodoWrite")
          if (auto list = detail::todo_list_of(input)) todos = std::move(list);
        detail::push_tool_call(entries, base::string_or_empty(item, "id"), name, input, folder, ts);
      } else if (kind == "text") {
        entries.push_agent(base::string_or_empty(item, "text"), ts);
      }
    }
  } else if (type == "user") {
    if (content.is_string()) entries.push_user(content.get<std::string>(), ts);
    if (!content.is_array()) return;
    // Images cannot be shown as text, so they are only counted here and mentioned in a note after
    // the loop.
    std::size_t images = 0;
    std::string text;
    bool first = true;
    for (const ordered_json& item : content) {
      const std::string kind = base::string_or_empty(item, "type");
      if (kind == "image") {
        ++images;
      } else if (kind == "text") {
        if (!first) text += '\n';
        text += base::string_or_empty(item, "text");
        first = false;
      } else if (kind == "tool_result") {
        // Written to the call's entry at once; results do not become part of the user's text.
        entries.set_tool_output(base::string_or_empty(item, "tool_use_id"),
                                history_content_text(base::member_or_null(item, "content")),
                                base::bool_or(item, "is_error", false));
      }
    }
    const std::string_view trimmed = base::trim(text);
    const bool marker = trimmed.starts_with('<') || trimmed.starts_with("[Request interrupted") ||
                        trimmed.starts_with("Caveat: The messages below");
    // Without the note push_user would drop a message made only of images as empty. Two images
    // with "Look" give "Look" and "[2 images]" on the next line; a single image alone gives "[1
    // image]", as trimming removes the leading line feed.
    if (images > 0 && (trimmed.empty() || !marker)) {
      text += "\n[" + std::to_string(images) + (images > 1 ? " images]" : " image]");
      text = std::string(base::trim(text));
    }
    // A record that held nothing but tool results arrives here with empty text, and push_user
    // ignores it.
    entries.push_user(text, ts);
  }
}

// Codex states the working folder in records of their own, so it is kept here for the calls that
// follow.
struct CodexState {
  std::string folder;
};

// Returns the text to show for a call's output and sets `failed` from its exit code. The text
// {"output":"no such file","metadata":{"exit_code":1}} gives "no such file" and failed = true.
std::string codex_output_text(const ordered_json& payload, bool& failed) {
  failed = false;
  const ordered_json& output = base::member_or_null(payload, "output");
  // Later Codex writes a call's output as its content items (texts, images) rather than one text.
  if (output.is_array() || (output.is_object() && output.contains("type")))
    return history_content_text(output);
  // Texts and untyped objects are brought to one form, because the result object may be stored
  // either directly or as JSON inside a text. Plain output that does not parse is returned
  // unchanged below.
  const std::string raw = output.is_string() ? output.get<std::string>()
                          : output.is_null() ? std::string()
                                             : base::compact_json(output);
  auto parsed = base::parse_json(raw);
  if (!parsed || !parsed->is_object() || !parsed->contains("output")) return raw;
  const ordered_json& exit_code = base::member_or_null(base::member_or_null(*parsed, "metadata"), "exit_code");
  // Only an integer other than 0 marks a failure; a missing exit code leaves the call as
  // completed.
  failed = exit_code.is_number_integer() && exit_code.get<std::int64_t>() != 0;
  return base::string_or_empty(*parsed, "output");
}

void read_codex_record(const ordered_json& record, CodexState& state, HistoryEntries& entries,
                       std::optional<std::vector<TodoItem>>& todos) {
  const std::uint64_t ts = detail::record_time(record, "timestamp");
  const std::string type = base::string_or_empty(record, "type");
  const ordered_json& payload = base::member_or_null(record, "payload");
  if (type == "session_meta" || type == "turn_context") {
    // Holds from here on: calls read before a change of folder keep the titles made with the
    // earlier one. A record without "cwd" leaves the folder as it is.
    if (const std::string* cwd = base::string_member(payload, "cwd")) state.folder = *cwd;
    return;
  }
  if (type != "response_item") return;
  const std::string kind = base::string_or_empty(payload, "type");
  if (kind == "message") {
    const std::string role = base::string_or_empty(payload, "role");
    const std::string text = history_content_text(base::member_or_null(payload, "content"));
    if (role == "assistant") {
      entries.push_agent(text, ts);
    } else if (role == "user") {
      // Messages with the user role may also carry text the agent put there; the helper gives no
      // value for those, and they are skipped.
      if (auto words = store::codex_user_words(text)) entries.push_user(*words, ts);
    }
  } else if (kind == "reasoning") {
    entries.push_thought(history_content_text(base::member_or_null(payload, "summary")), ts);
  } else if (kind == "function_call" || kind == "custom_tool_call" || kind == "local_shell_call") {
    std::string name = base::string_or_empty(payload, "name");
    // The name "shell" puts an unnamed local shell call in the "execute" group of
    // history_tool_summary, where its command becomes the title.
    if (name.empty()) name = kind == "local_shell_call" ? "shell" : "tool";
    // "arguments" is JSON written as text and must be parsed, while "input" and "action" are used
    // as they are. If the text does not parse, the empty object stays and the title normally falls
    // back to the tool's name.
    ordered_json arguments = ordered_json::object();
    if (const std::string* text = base::string_member(payload, "arguments")) {
      auto parsed = base::parse_json(*text);
      if (parsed) arguments = std::move(*parsed);
    } else if (const ordered_json* input = base::find_member(payload, "input")) {
      arguments = *input;
    } else if (const ordered_json* action = base::find_member(payload, "action")) {
      arguments = *action;
    }
    if (name == "update_plan")
      if (auto list = detail::todo_list_of(arguments)) todos = std::move(list);
    // "call_id" comes first because the output records are matched by that member; "id" only
    // serves calls that lack it.
    const ordered_json* id = base::find_member(payload, "call_id");
    if (!id) id = base::find_member(payload, "id");
    std::string call_id = id && id->is_string() ? id->get<std::string>() : std::string();
    detail::push_tool_call(entries, std::move(call_id), name, arguments, state.folder, ts);
  } else if (kind == "function_call_output" || kind == "custom_tool_call_output" || kind == "local_shell_call_output") {
    bool failed = false;
    const std::string output = codex_output_text(payload, failed);
    entries.set_tool_output(base::string_or_empty(payload, "call_id"), output, failed);
  }
}

// `folder` is set by the "session" record and used for the calls after it, so the records must be
// passed in file order with the same string.
void read_pi_record(const ordered_json& record, std::string& folder, HistoryEntries& entries) {
  const std::string type = base::string_or_empty(record, "type");
  if (type == "session") {
    folder = base::string_or_empty(record, "cwd");
    return;
  }
  if (type != "message") return;
  const std::uint64_t ts = detail::record_time(record, "timestamp");
  const ordered_json& message = base::member_or_null(record, "message");
  const std::string role = base::string_or_empty(message, "role");
  const ordered_json& content = base::member_or_null(message, "content");
  if (role == "assistant") {
    if (!content.is_array()) return;
    for (const ordered_json& item : content) {
      const std::string kind = base::string_or_empty(item, "type");
      if (kind == "thinking") {
        entries.push_thought(base::string_or_empty(item, "thinking"), ts);
      } else if (kind == "toolCall") {
        std::string name = base::string_or_empty(item, "name");
        if (name.empty()) name = "tool";
        detail::push_tool_call(entries, base::string_or_empty(item, "id"), name,
                               base::member_or_null(item, "arguments"), folder, ts);
      } else if (kind == "text") {
        entries.push_agent(base::string_or_empty(item, "text"), ts);
      }
    }
  } else if (role == "user") {
    entries.push_user(history_content_text(content), ts);
  } else if (role == "toolResult") {
    // A result is a message of its own here, joined to its call by "toolCallId".
    entries.set_tool_output(base::string_or_empty(message, "toolCallId"), history_content_text(content),
                            base::bool_or(message, "isError", false));
  }
}

}  // namespace

std::vector<TodoItem> todo_items(const ordered_json& array) {
  std::vector<TodoItem> items;
  if (!array.is_array()) return items;
  for (const ordered_json& element : array) {
    const ordered_json* content = nullptr;
    for (std::string_view key : {"content", "step", "description"})
      if ((content = base::find_member(element, key))) break;
    if (!content || !content->is_string()) continue;
    const std::string status = base::string_or_empty(element, "status");
    // Different agents' words are mapped to three states: "completed" becomes "done",
    // "in_progress" becomes "ongoing", and another or missing status counts as "pending".
    std::string mapped = "pending";
    if (status == "done" || status == "completed") mapped = "done";
    else if (status == "ongoing" || status == "in_progress" || status == "in-progress") mapped = "ongoing";
    items.push_back({content->get<std::string>(), std::move(mapped)});
  }
  return items;
}

ParsedHistory parse_agent_history(HistoryFormat format, HistoryLineReader& reader) {
  HistoryEntries entries;
  ParsedHistory parsed;
  CodexState codex;
  std::string pi_folder;
  detail::AntigravityState antigravity;
  // Handled before the loop because a Gemini chat must be read to its end before it is known which
  // messages remain and in what form.
  if (format == HistoryFormat::GeminiChat) {
    detail::read_gemini_chat(reader, entries);
    parsed.entries = entries.take();
    return parsed;
  }
  while (auto line = reader.next_line()) {
    auto record = base::parse_json_line(*line);
    // A damaged line costs only itself; the entries and state gathered so far stay in use for the
    // next one.
    if (!record || !record->is_object()) continue;
    switch (format) {
      case HistoryFormat::Claude:
        read_claude_record(*record, entries, parsed.todos);
        break;
      case HistoryFormat::Codex:
        read_codex_record(*record, codex, entries, parsed.todos);
        break;
      case HistoryFormat::AntigravityTranscript:
        detail::read_antigravity_step(*record, antigravity, entries);
        break;
      // Already answered above; the case is listed so that the switch names each format.
      case HistoryFormat::GeminiChat:
        break;
      case HistoryFormat::Pi:
        read_pi_record(*record, pi_folder, entries);
        break;
    }
  }
  parsed.entries = entries.take();
  return parsed;
}

}  // namespace lumo::harness
