/*
 * Turns the loosely typed JSON of agent session updates into typed activity records.
 * acp_tool_call_event picks a branch by the update's "sessionUpdate" word, and its helpers read
 * each member defensively, so a missing or wrongly typed member becomes a default, a skipped entry
 * or no event instead of an exception. Wire words pass through display_word before they are
 * compared or stored, so later comparisons use the form without separators. Tool names and
 * permission requests have their own entry points, which take raw input directly. The conversions
 * keep no state between calls; only OnceRegister remembers anything, under its own mutex.
 */
#include "harness/histories/ToolEvents.h"

#include "base/DebugText.h"
#include "base/JsonTree.h"
#include "base/Text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace lumo::harness::acp {

using Json = nlohmann::ordered_json;
using records::AcpEvent;

namespace {

// One group of tool names that share a kind word. The order of keys is the order of preference
// when the target is looked up, so moving a key can change which argument is shown.
struct ToolRow {
  std::vector<std::string_view> names;
  std::string_view kind;
  std::vector<std::string_view> keys;
};

const std::vector<ToolRow>& tool_table() {
  // Built on the first call and shared afterwards; the language makes that first initialisation
  // thread safe. The views point at string literals, which live as long as the program, so rows
  // must not be given views of temporary strings.
  static const std::vector<ToolRow> table = {
      {{"run_command"}, "execute", {"CommandLine", "command"}},
      {{"edit_file", "create_file", "write_to_file", "replace_file_content", "multi_replace_file_content"},
       "edit",
       {"TargetFile", "AbsolutePath", "file_path", "path"}},
      {{"view_file", "view_file_outline", "view_code_item"},
       "read",
       {"AbsolutePath", "File", "TargetFile", "file_path", "path"}},
      {{"list_dir", "find_by_name", "grep_search", "codebase_search"},
       "search",
       {"Query", "Pattern", "SearchDirectory", "SearchPath", "DirectoryPath"}},
      {{"search_web", "read_url_content"}, "fetch", {"Url", "query", "Query"}},
  };
  return table;
}

// A protocol enum value in display form: lower case, without separators ("in_progress" becomes
// "inprogress").
std::string display_word(std::string_view wire) {
  std::string out;
  for (char c : wire)
    if (c != '_' && c != '-') out += c;
  return base::ascii_lower(out);
}

// Handles the single content object of a message or thought chunk; a tool call's "content" goes
// through tool_output instead. Blocks of another type give nullopt, while an empty text is still
// returned as a text.
std::optional<std::string> text_block(const Json& update) {
  auto content = update.find("content");
  if (content == update.end() || !content->is_object()) return std::nullopt;
  const std::string* type = base::string_member(*content, "type");
  const std::string* text = base::string_member(*content, "text");
  if (!type || *type != "text" || !text) return std::nullopt;
  return *text;
}

// The id is tested by substring because it arrives already wrapped by tool_call_id_text, so the
// marker never stands at the start. Only calls with that marker have their "Action: exec" block
// rewritten; other output stays as acp_terminal_output gave it.
std::string tool_output(const Json& update, std::string_view id_text, const WellKnownFolders& folders) {
  auto content = update.find("content");
  std::string output = content != update.end() ? acp_terminal_output(*content) : std::string();
  if (id_text.find("guardian_assessment:") != std::string_view::npos)
    output = acp_exec_action_text(output, folders);
  return output;
}

}  // namespace

std::string tool_argument_text(const Json& input, const std::vector<std::string_view>& keys) {
  if (!input.is_object()) return {};
  // A key that is present but null, or whose text is blank, does not end the search: the next key
  // gets its turn. With keys Url and query, an input of {"Url": " ", "query": "cats"} gives
  // "cats".
  for (std::string_view key : keys) {
    auto found = input.find(key);
    if (found == input.end()) continue;
    std::string candidate;
    if (found->is_string()) {
      const std::string& text = found->get_ref<const std::string&>();
      candidate = text;
      std::string_view trimmed = base::trim(text);
      // A text that is itself a quoted JSON string is decoded once, so "\"a b\"" yields a b
      // without its quotes. The size check keeps a lone quote mark, which is both first and last
      // character, from counting as a pair. If parsing fails, the text stays as it was.
      if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
        if (auto decoded = base::parse_json(trimmed); decoded && decoded->is_string())
          candidate = decoded->get<std::string>();
      }
    } else if (!found->is_null()) {
      candidate = base::compact_json(*found);
    }
    if (!base::is_blank(candidate)) return candidate;
  }
  return {};
}

// Tool names must match a table entry exactly, including case. A known tool whose input holds none
// of its keys still gives its kind, with an empty target; nullopt is kept for tools outside the
// table.
std::optional<ToolKindTarget> antigravity_tool_kind(std::string_view tool_name, const Json& input) {
  for (const ToolRow& row : tool_table()) {
    if (std::find(row.names.begin(), row.names.end(), tool_name) == row.names.end()) continue;
    std::string raw = tool_argument_text(input, row.keys);
    std::string_view line = raw;
    // The target is a single line: "dir\r\necho" becomes "dir". The carriage return is dropped
    // only when a line feed was found, and the trim below takes care of the remaining edges.
    if (std::size_t end = line.find('\n'); end != std::string_view::npos) {
      line = line.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    return ToolKindTarget{std::string(row.kind), base::truncate_ellipsis(base::trim(line), 300)};
  }
  return std::nullopt;
}

std::optional<std::string> permission_command_text(const Json* raw_input, const WellKnownFolders& folders) {
  if (!raw_input || !raw_input->is_object()) return std::nullopt;
  auto found = raw_input->find("command");
  // "cmd" is consulted only when "command" is absent. A "command" that is present but is not an
  // array ends in nullopt without trying "cmd".
  if (found == raw_input->end()) found = raw_input->find("cmd");
  if (found == raw_input->end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> words;
  for (const Json& item : *found) {
    // One element that is not a text rejects the whole command, so a partial command is never
    // shown as if it were complete.
    if (!item.is_string()) return std::nullopt;
    words.push_back(item.get<std::string>());
  }
  if (tool_command_display(words, folders)) return std::nullopt;
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // No quoting is added: {"echo", "a b"} becomes echo a b. The result is for reading and can't be
  // split back into the same words.
  return joined;
}

std::string tool_call_id_text(std::string_view id) {
  std::string out = "ToolCallId(";
  base::append_debug_quoted(out, id);
  out += ")";
  return out;
}

std::vector<records::PlanItem> plan_items(const Json& entries) {
  std::vector<records::PlanItem> items;
  if (!entries.is_array()) return items;
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    records::PlanItem item;
    if (const std::string* content = base::string_member(entry, "content")) item.content = *content;
    std::string status = display_word(base::string_view_or_empty(entry, "status"));
    // Statuses are compared after display_word, so "in_progress" arrives here as "inprogress" and
    // becomes "ongoing". A missing or unknown status counts as "pending".
    item.status = status == "completed" ? "done" : status == "inprogress" ? "ongoing" : "pending";
    item.priority = display_word(base::string_view_or_empty(entry, "priority"));
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<records::Cmd> command_list(const Json& commands) {
  std::vector<records::Cmd> list;
  if (!commands.is_array()) return list;
  for (const Json& command : commands) {
    if (!command.is_object()) continue;
    records::Cmd cmd;
    if (const std::string* name = base::string_member(command, "name")) cmd.name = *name;
    if (const std::string* desc = base::string_member(command, "description")) cmd.desc = *desc;
    auto input = command.find("input");
    // The hint sits one level down and is optional; a command without an input object is still
    // listed.
    if (input != command.end() && input->is_object())
      if (const std::string* hint = base::string_member(*input, "hint")) cmd.hint = *hint;
    list.push_back(std::move(cmd));
  }
  return list;
}

std::optional<AcpEvent> acp_tool_call_event(const Json& update, const WellKnownFolders& folders) {
  if (!update.is_object()) return std::nullopt;
  const std::string* kind = base::string_member(update, "sessionUpdate");
  if (!kind) return std::nullopt;
  if (*kind == "agent_message_chunk") {
    if (auto text = text_block(update)) return records::AcpText{std::move(*text)};
    return std::nullopt;
  }
  if (*kind == "agent_thought_chunk") {
    if (auto text = text_block(update)) return records::AcpThought{std::move(*text)};
    return std::nullopt;
  }
  if (*kind == "tool_call" || *kind == "tool_call_update") {
    bool first = *kind == "tool_call";
    const std::string* id = base::string_member(update, "toolCallId");
    records::AcpTool tool;
    tool.id = tool_call_id_text(id ? *id : "");
    // Needs tool.id to be set first, since the id decides how the output is rewritten.
    tool.output = tool_output(update, tool.id, folders);
    if (const std::string* title = base::string_member(update, "title"))
      tool.title = acp_tool_call_text(*title, folders);
    const std::string* tool_kind = base::string_member(update, "kind");
    const std::string* status = base::string_member(update, "status");
    // A new call that names no kind or status has the protocol's defaults.
    tool.tool_kind = tool_kind ? display_word(*tool_kind) : first ? "other" : "";
    // An update that names no status leaves it empty instead of "pending", so it does not pass for
    // a newly reported state.
    tool.status = status ? display_word(*status) : first ? "pending" : "";
    if (!first) {
      constexpr std::string_view kDropped = "approved but never executed";
      auto raw_output = update.find("rawOutput");
      // The phrase is looked for in the finished output and in the serialised raw output, which
      // finds it at any nesting depth. A match replaces whatever status the update carried, so
      // this must follow the status assignment above.
      bool dropped =
          tool.output.find(kDropped) != std::string::npos ||
          (raw_output != update.end() && base::compact_json(*raw_output).find(kDropped) != std::string::npos);
      if (dropped) tool.status = "dropped";
    }
    return tool;
  }
  if (*kind == "plan") {
    auto entries = update.find("entries");
    return records::AcpPlan{entries != update.end() ? plan_items(*entries)
                                                    : std::vector<records::PlanItem>{}};
  }
  if (*kind == "available_commands_update") {
    auto commands = update.find("availableCommands");
    return records::AcpCommands{commands != update.end() ? command_list(*commands)
                                                         : std::vector<records::Cmd>{}};
  }
  if (*kind == "usage_update") {
    auto size = base::unsigned_member(update, "size");
    // Without a window size above zero there is no event, so a context record from here never has
    // a zero size. A missing "used" merely counts as 0.
    if (!size || *size == 0) return std::nullopt;
    records::AcpContext context;
    context.size = *size;
    context.used = base::unsigned_member(update, "used").value_or(0);
    auto cost = update.find("cost");
    if (cost != update.end() && cost->is_object()) {
      const std::string* currency = base::string_member(*cost, "currency");
      auto amount = cost->find("amount");
      // An amount in another currency is left out, not converted, and the size and usage figures
      // are still reported.
      if (currency && base::ascii_lower(*currency) == "usd" && amount != cost->end() && amount->is_number()) {
        double value = amount->get<double>();
        if (std::isfinite(value)) context.cost = value;
      }
    }
    return context;
  }
  return std::nullopt;
}

std::optional<FreeModel> opencode_free_model(const std::vector<ConfigChoice>& choices) {
  // Points into the caller's vector, which outlives this call; the id and label are copied out
  // before returning.
  const ConfigChoice* chosen = nullptr;
  for (const ConfigChoice& choice : choices)
    if (choice.value == "opencode/big-pickle") {
      chosen = &choice;
      break;
    }
  if (!chosen)
    for (const ConfigChoice& choice : choices)
      if (choice.value.starts_with("opencode/") && choice.value.find("free") != std::string::npos) {
        chosen = &choice;
        break;
      }
  if (!chosen) return std::nullopt;
  std::string_view name = chosen->name;
  // Keeps what follows the last slash, so a name of "OpenCode/Big Pickle" gives the label "Big
  // Pickle".
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string label(base::trim(name));
  if (label.empty()) {
    std::size_t at = chosen->value.find("opencode/");
    // A blank name falls back to the id without its nine-character prefix: "opencode/big-pickle"
    // gives "big-pickle".
    if (at != std::string::npos) label = chosen->value.substr(at + 9);
  }
  return FreeModel{chosen->value, label};
}

bool OnceRegister::note_once(const std::optional<std::string>& key) {
  if (!key) return true;
  std::lock_guard lock(m_mutex);
  // Testing and recording are one insert under the lock, so when two threads offer the same key,
  // exactly one gets true.
  return m_keys.insert(*key).second;
}

}  // namespace lumo::harness::acp
