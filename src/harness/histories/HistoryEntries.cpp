/*
 * Turns the pieces of an agent's history into JSON entries for the transcript and gives tool calls
 * a kind and a title. A parser pushes texts, thoughts and tool calls in the order it meets them,
 * and a tool result that comes later is written into the entry of its call. That works through a
 * map from call id to position in the entry list, which holds because entries are only appended
 * until take() empties both. The tool summary is independent of that state: it lowers the tool's
 * name, picks a group and reads the title from the argument that group uses.
 */
#include "harness/histories/HistoryEntries.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/histories/ToolDisplay.h"
#include "platform/PathText.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

// Expects trimmed text: the prefixes are compared at the very first character, so a leading space
// would hide a marker.
bool starts_with_marker(std::string_view text) {
  return text.starts_with('<') || text.starts_with("[Request interrupted") ||
         text.starts_with("Caveat: The messages below");
}

// Removes the quote characters of either kind at both ends, not just one matching pair: "'ls'" in
// double and single quotes becomes ls.
std::string strip_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return std::string(text);
}

// Accepts "command" as a text or as a list of words. When it is missing or of another type, "cmd"
// is read instead, so an empty result means neither held a usable command.
std::string command_of(const ordered_json& arguments) {
  std::string command;
  const ordered_json* value = nullptr;
  if (arguments.is_object()) {
    auto found = arguments.find("command");
    if (found != arguments.end()) value = &*found;
  }
  if (value && value->is_string()) {
    command = value->get<std::string>();
  } else if (value && value->is_array()) {
    std::vector<std::string> words;
    for (const ordered_json& word : *value)
      if (word.is_string()) words.push_back(word.get<std::string>());
    // The display helper may give nothing or an empty text; then the words are joined by single
    // spaces, so ["git", "status"] shows as "git status".
    if (auto shown = acp::tool_command_display(words); shown && !shown->empty()) {
      command = *shown;
    } else {
      for (const std::string& word : words) {
        if (!command.empty()) command += ' ';
        command += word;
      }
    }
  } else {
    command = base::string_or_empty(arguments, "cmd");
  }
  // The shell wrapper says nothing about the call, so bash -lc 'npm test' is shown as npm test.
  static constexpr std::string_view kLoginShell = "bash -lc ";
  if (command.starts_with(kLoginShell)) command = strip_quotes(std::string_view(command).substr(kLoginShell.size()));
  return command;
}

// `path` shown relative to `folder` (its trailing "/" dropped) when it lies under it.
std::string relative_to(std::string path, std::string_view folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  if (folder.empty() || path.empty()) return path;
  // A path equal to the folder leaves an empty rest. The full path is kept then, since an empty
  // title would be replaced by the tool's name.
  if (auto rest = platform::path_under_prefix(path, folder); rest && !rest->empty()) return *rest;
  return path;
}

std::string path_of(const ordered_json& arguments, std::initializer_list<std::string_view> keys,
                    std::string_view folder) {
  std::string path;
  for (std::string_view key : keys)
    path += base::string_or_empty(arguments, key);
  return relative_to(std::move(path), folder);
}

// The first file header found decides, so a patch over several files is titled with its first one.
// Without a header the result is empty and the caller falls back to the tool's name.
std::string patch_file(const ordered_json& arguments, std::string_view folder) {
  const std::string text = arguments.is_string() ? arguments.get<std::string>() : base::compact_json(arguments);
  static constexpr std::array<std::string_view, 3> kHeads = {"*** Update File: ", "*** Add File: ",
                                                            "*** Delete File: "};
  for (std::string_view line : base::split_lines(text))
    for (std::string_view head : kHeads)
      if (line.starts_with(head)) return relative_to(std::string(line.substr(head.size())), folder);
  return {};
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names)
    if (name == candidate) return true;
  return false;
}

}  // namespace

// Defined here rather than in the header, which only forward-declares the JSON type: destroying or
// moving the vector of entries needs the complete type.
HistoryEntries::HistoryEntries() = default;
HistoryEntries::~HistoryEntries() = default;
HistoryEntries::HistoryEntries(HistoryEntries&&) noexcept = default;
HistoryEntries& HistoryEntries::operator=(HistoryEntries&&) noexcept = default;

void HistoryEntries::push_user(std::string_view text, std::uint64_t ts) {
  text = base::trim(text);
  if (text.empty() || starts_with_marker(text)) return;
  ordered_json entry = ordered_json::object();
  entry["kind"] = "user";
  entry["text"] = std::string(text);
  entry["ts"] = ts;
  m_entries.push_back(std::move(entry));
}

void HistoryEntries::push_agent(std::string_view text, std::uint64_t ts) {
  text = base::trim(text);
  if (text.empty()) return;
  // Only a directly preceding agent entry is extended; a thought, tool or user entry in between
  // starts a new one. The merged entry keeps its first time: "A" at 5 and "B" at 9 give one entry
  // with ts 5.
  if (!m_entries.empty() && m_entries.back().value("kind", "") == "agent") {
    // Appended in place: a history of thousands of agent texts in a row merges into one entry.
    std::string& last = m_entries.back()["text"].get_ref<std::string&>();
    last.append("\n\n").append(text);
    return;
  }
  ordered_json entry = ordered_json::object();
  entry["kind"] = "agent";
  entry["text"] = std::string(text);
  entry["ts"] = ts;
  m_entries.push_back(std::move(entry));
}

void HistoryEntries::push_thought(std::string_view text, std::uint64_t ts) {
  text = base::trim(text);
  if (text.empty()) return;
  ordered_json entry = ordered_json::object();
  entry["kind"] = "thought";
  entry["text"] = base::truncate_ellipsis(text, kHistoryThoughtLimit);
  entry["ts"] = ts;
  m_entries.push_back(std::move(entry));
}

void HistoryEntries::push_tool(std::string id, std::string tool_kind, std::string_view title, std::uint64_t ts) {
  // Without a line feed find() returns npos, and substr() then takes the whole title.
  std::string_view line = title.substr(0, title.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Must run before the entry is appended, when the size is still the index the entry will get,
  // and before `id` is moved from below.
  m_tools[id] = m_entries.size();
  ordered_json entry = ordered_json::object();
  entry["kind"] = "tool";
  entry["id"] = std::move(id);
  entry["tool_kind"] = std::move(tool_kind);
  entry["text"] = base::truncate_ellipsis(line, kHistoryTitleLimit);
  // A call counts as completed until a result says otherwise, so one whose result never appears in
  // the history stays "completed".
  entry["status"] = "completed";
  entry["ts"] = ts;
  m_entries.push_back(std::move(entry));
}

void HistoryEntries::set_tool_output(std::string_view id, std::string_view output, bool failed) {
  auto found = m_tools.find(std::string(id));
  if (found == m_tools.end()) return;
  // The stored position is still right because nothing is inserted or erased before it. A second
  // result for the same id replaces the output.
  ordered_json& entry = m_entries[found->second];
  entry["output"] = base::truncate_ellipsis(base::trim(output), kHistoryOutputLimit);
  if (failed) entry["status"] = "failed";
}

const std::vector<ordered_json>& HistoryEntries::entries() const { return m_entries; }

std::vector<ordered_json> HistoryEntries::take() {
  // The positions refer to the list handed out on the next line. Left in place, they would send a
  // later result to an index the emptied list does not have; now such a result is ignored.
  m_tools.clear();
  return std::exchange(m_entries, {});
}

std::string history_content_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string text;
    // A flag rather than a test for empty text, so that an empty first piece still gets its line
    // feed: ["", "a"] gives a line feed and then "a".
    bool first = true;
    for (const ordered_json& element : value) {
      const std::string* piece = element.is_string() ? element.get_ptr<const std::string*>()
                                                      : base::string_member(element, "text");
      if (!piece) continue;
      if (!first) text += '\n';
      text += *piece;
      first = false;
    }
    return text;
  }
  if (value.is_object()) return base::string_or_empty(value, "text");
  return {};
}

ToolSummary history_tool_summary(std::string_view name, const ordered_json& arguments, std::string_view folder) {
  // Tools are matched by lowered name, so "Bash" and "bash" fall in the same group.
  const std::string lower = base::to_lower(name);
  ToolSummary summary;
  if (is_one_of(lower, {"bash", "shell", "local_shell", "exec_command", "run_shell_command"})) {
    summary = {"execute", command_of(arguments)};
  } else if (is_one_of(lower, {"read", "view", "read_file"})) {
    summary = {"read", path_of(arguments, {"file_path", "filePath", "path", "absolute_path"}, folder)};
  } else if (is_one_of(lower, {"edit", "write", "patch", "replace", "multiedit", "write_file", "notebookedit"})) {
    summary = {"edit", path_of(arguments, {"file_path", "filePath", "path", "notebook_path"}, folder)};
  } else if (lower == "apply_patch") {
    summary = {"edit", patch_file(arguments, folder)};
  } else if (is_one_of(lower, {"ls", "grep", "glob", "list", "search_file_content"})) {
    std::string pattern = base::string_or_empty(arguments, "pattern");
    summary = {"search", pattern.empty() ? base::string_or_empty(arguments, "path") : std::move(pattern)};
  } else if (is_one_of(lower, {"task", "agent"})) {
    summary = {"task", base::string_or_empty(arguments, "description")};
  } else if (is_one_of(lower, {"webfetch", "web_fetch"})) {
    summary = {"fetch", base::string_or_empty(arguments, "url")};
  } else if (is_one_of(lower, {"websearch", "web_search", "google_web_search"})) {
    summary = {"fetch", base::string_or_empty(arguments, "query")};
  } else if (is_one_of(lower, {"todowrite", "update_plan", "write_todos"})) {
    summary = {"todo", "Update the task list"};
  } else {
    summary.kind = lower.empty() ? "tool" : lower;
    // An unknown tool keeps its lowered name as its kind, and the first of these arguments with a
    // non-empty text becomes the title.
    for (std::string_view key : {"description", "skill", "query", "name"}) {
      summary.title = base::string_or_empty(arguments, key);
      if (!summary.title.empty()) break;
    }
  }
  // The fallback uses the name as the agent wrote it, not lowered: a "Read" call without a path
  // gives kind "read" and title "Read".
  if (base::is_blank(summary.title)) summary.title = std::string(name);
  return summary;
}

}  // namespace lumo::harness
