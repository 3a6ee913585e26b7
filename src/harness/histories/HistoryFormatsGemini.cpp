// The Antigravity conversation transcript and the Gemini CLI chat file, the two histories of a
// "gemini" chat.
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/histories/ToolEvents.h"
#include "harness/histories/detail/HistoryRecords.h"
#include "harness/histories/GeminiRecords.h"
#include "harness/histories/GeminiSessions.h"
#include "harness/histories/HistoryEntries.h"
#include "harness/histories/HistoryLineReader.h"
#include "platform/PathText.h"

namespace lumo::harness::detail {

using nlohmann::ordered_json;

namespace {

std::string step_index_text(const ordered_json& step) {
  const ordered_json& index = base::member_or_null(step, "step_index");
  if (index.is_string()) return index.get<std::string>();
  // The unsigned test comes first so that a value above the signed 64-bit range is not read as
  // signed and taken for negative. Negative and fractional numbers give an empty text.
  if (index.is_number_unsigned() || (index.is_number_integer() && index.get<std::int64_t>() >= 0))
    return std::to_string(index.get<std::uint64_t>());
  return {};
}

// A call's working folder from its "Cwd" argument: a JSON-quoted text read as the string it
// quotes, any other text as it is, any other value as its JSON text.
std::string cwd_of(const ordered_json& arguments) {
  const ordered_json* cwd = base::find_member(arguments, "Cwd");
  if (!cwd) return {};
  if (!cwd->is_string()) return base::compact_json(*cwd);
  const std::string& text = cwd->get_ref<const std::string&>();
  // Text that carries its own quotes, as in "/work/app" with them, parses to the bare path; an
  // unquoted /work/app is not JSON and is returned as it stands.
  if (auto quoted = base::parse_json(text); quoted && quoted->is_string()) return quoted->get<std::string>();
  return text;
}

// The step's text is pushed first, then its calls. The calls get ids made here and queue up in
// `state.waiting`, from which read_antigravity_step later takes them to place the results.
void read_planner_response(const ordered_json& step, std::uint64_t ts, AntigravityState& state,
                           HistoryEntries& entries) {
  const std::string content = base::string_or_empty(step, "content");
  if (!base::is_blank(content)) entries.push_agent(content, ts);
  const ordered_json& calls = base::member_or_null(step, "tool_calls");
  if (!calls.is_array()) return;
  const std::string index = step_index_text(step);
  std::size_t position = 0;
  for (const ordered_json& call : calls) {
    std::string name = base::string_or_empty(call, "name");
    if (name.empty()) name = "tool";
    const ordered_json& arguments = base::member_or_null(call, "args");
    // The folder stays in the state, so later calls without "Cwd", in this step or following ones,
    // are still shown relative to it.
    if (std::string cwd = cwd_of(arguments); !cwd.empty()) state.folder = std::move(cwd);
    std::string kind;
    std::string title;
    // The lookup is always given an object; arguments of another type are replaced by an empty
    // one.
    if (auto known = acp::antigravity_tool_kind(name, arguments.is_object() ? arguments : ordered_json::object())) {
      kind = std::move(known->kind);
      title = std::move(known->target);
    } else {
      // The arguments are left out on purpose of the title: with null given, an unknown tool is
      // titled with its own name.
      ToolSummary summary = history_tool_summary(name, nullptr, "");
      kind = std::move(summary.kind);
      title = std::move(summary.title);
    }
    if (base::is_blank(title)) {
      title = name;
    } else if (!state.folder.empty()) {
      std::string_view folder = state.folder;
      while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
      // As in the other formats, a title equal to the folder is left whole instead of becoming
      // empty.
      if (auto rest = platform::path_under_prefix(title, folder); rest && !rest->empty()) title = std::move(*rest);
    }
    // The position keeps several calls of one step apart: step 7 with two calls gives "7:0" and
    // "7:1".
    std::string id = index + ":" + std::to_string(position++);
    // Queued as a copy, before the id is moved into the entry on the next line.
    state.waiting.push_back(id);
    entries.push_tool(std::move(id), std::move(kind), title, ts);
  }
}

// One record holds the thoughts, the calls with their results and the answer, so they share one
// time and are pushed in that order.
void read_gemini_message(const ordered_json& record, HistoryEntries& entries) {
  const std::uint64_t ts = record_time(record, "timestamp");
  const std::string type = base::string_or_empty(record, "type");
  if (type == "user") {
    entries.push_user(history_content_text(base::member_or_null(record, "content")), ts);
    return;
  }
  if (type != "gemini") return;
  const ordered_json& thoughts = base::member_or_null(record, "thoughts");
  if (thoughts.is_array()) {
    for (const ordered_json& thought : thoughts) {
      // Subject and description become two lines of one thought; if both are empty, push_thought
      // drops it.
      std::string text;
      for (std::string_view key : {"subject", "description"}) {
        const std::string piece = base::string_or_empty(thought, key);
        if (piece.empty()) continue;
        if (!text.empty()) text += '\n';
        text += piece;
      }
      entries.push_thought(text, ts);
    }
  }
  const ordered_json& calls = base::member_or_null(record, "toolCalls");
  if (calls.is_array()) {
    for (const ordered_json& call : calls) {
      std::string name = base::string_or_empty(call, "name");
      if (name.empty()) name = "tool";
      std::string id = base::string_or_empty(call, "id");
      // The id is copied because set_tool_output needs it again below. No folder is given, so
      // paths in titles stay as the chat wrote them.
      push_tool_call(entries, id, name, base::member_or_null(call, "args"), "", ts);
      std::string output = history_content_text(base::member_or_null(call, "resultDisplay"));
      // The display text is preferred; the raw "result" is shown as JSON only when there is none.
      if (output.empty())
        if (const ordered_json* result = base::find_member(call, "result"))
          output = base::compact_json(*result);
      const std::string status = base::string_or_empty(call, "status");
      entries.set_tool_output(id, output, status == "cancelled" || status == "error");
    }
  }
  entries.push_agent(history_content_text(base::member_or_null(record, "content")), ts);
}

}  // namespace

void read_antigravity_step(const ordered_json& step, AntigravityState& state, HistoryEntries& entries) {
  const std::uint64_t ts = record_time(step, "created_at");
  const std::string type = base::string_or_empty(step, "type");
  if (type == "PLANNER_RESPONSE") {
    read_planner_response(step, ts, state, entries);
  } else if (type == "USER_INPUT") {
    entries.push_user(antigravity_user_text(base::string_or_empty(step, "content")), ts);
  } else if (type == "GENERIC") {
    if (state.waiting.empty()) return;
    // A "GENERIC" step is matched by order, not by an id: it goes to the oldest call still
    // waiting, and a step with no waiting call was ignored above.
    const std::string id = std::move(state.waiting.front());
    state.waiting.pop_front();
    const std::string content = base::string_or_empty(step, "content");
    // Failure is read from the wording: "exited with code 1" marks the call as failed, while
    // "exited with code 0" or no such phrase does not.
    const bool failed = content.find("exited with code") != std::string::npos &&
                        content.find("exited with code 0") == std::string::npos;
    // What precedes the first empty line is left out of the output; content without an empty line
    // is kept whole.
    const std::size_t gap = content.find("\n\n");
    const std::string_view result =
        gap == std::string::npos ? std::string_view(content) : std::string_view(content).substr(gap + 2);
    entries.set_tool_output(id, base::trim(result), failed);
  }
}

// `from` is an index into the folded messages, which lets a caller leave out those it already has.
static void read_gemini_messages(const std::vector<records::GeminiMessage>& messages, std::size_t from,
                          HistoryEntries& entries) {
  for (std::size_t i = from; i < messages.size(); ++i)
    if (auto record = base::parse_json(messages[i].record); record && record->is_object())
      read_gemini_message(*record, entries);
}

void read_gemini_chat(HistoryLineReader& reader, HistoryEntries& entries) {
  // The lines are folded into a message list first and entries are made only afterwards, so
  // replaced or rewound messages never become entries.
  records::GeminiMeta chat;
  while (auto line = reader.next_line()) fold_gemini_record(chat, *line, GeminiBodies::Keep);
  read_gemini_messages(chat.messages, 0, entries);
}

}  // namespace lumo::harness::detail

namespace lumo::harness {

// Compares the message list as it stood at `offset` with the list at the end. With A and B before
// and A, B, C after, only C's entries are returned; if a rewind leaves just A, the result is none.
std::optional<ParsedHistory> parse_gemini_chat_since(HistoryLineReader& reader, std::uint64_t offset) {
  records::GeminiMeta chat;
  std::optional<std::vector<records::GeminiMessage>> before;
  // When the reader already stands at or past `offset`, such as for offset 0, there is nothing to
  // compare and the messages read from there count as new.
  if (reader.position() >= offset) before.emplace();
  while (auto line = reader.next_line()) {
    fold_gemini_record(chat, *line, GeminiBodies::Keep);
    if (!before && reader.position() >= offset) {
      // `offset` must fall exactly on the end of a line; inside one, no list of messages matches
      // it.
      if (reader.position() != offset) return std::nullopt;
      // A copy is needed, because folding further lines changes `chat.messages`.
      before = chat.messages;
    }
  }
  // `before` is still unset if the file ended short of `offset`. The size must be tested before
  // std::equal, which takes no end for the second list and would read past a shorter one.
  if (!before || before->size() > chat.messages.size() ||
      !std::equal(before->begin(), before->end(), chat.messages.begin()))
    return std::nullopt;
  // Starts from an empty list, so a first agent text is not merged with an agent entry from an
  // earlier parse.
  HistoryEntries entries;
  detail::read_gemini_messages(chat.messages, before->size(), entries);
  ParsedHistory parsed;
  parsed.entries = entries.take();
  return parsed;
}

}  // namespace lumo::harness
