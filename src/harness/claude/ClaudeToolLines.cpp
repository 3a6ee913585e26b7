/*
 * Turns a tool call into a card's title and kind by comparing its name with the known tools in
 * order, the first match returning at once. The input's members are read by key as strings, and
 * the helpers above then shape them: paths lose the project folder, free text is cut to one short
 * line. Nothing is kept between calls, so the result depends on the arguments alone.
 */
#include "harness/claude/ClaudeToolLines.h"

#include "base/JsonTree.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

using Json = nlohmann::ordered_json;

std::string first_line_cut(std::string_view text) {
  return base::truncate_ellipsis(base::trim(base::first_line(text)), 300);
}

std::string first_nonempty_line(std::string_view text) {
  for (std::string_view line : base::split_lines(text)) {
    std::string_view rest = base::trim(line);
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    // Trimmed again for the space after the marks: "## Plan" becomes " Plan", then "Plan". A line
    // of only "#"s ends up empty and the search goes on.
    rest = base::trim(rest);
    if (!rest.empty()) return base::truncate_ellipsis(rest, 120);
  }
  return "the plan";
}

std::string relative_to_folder(std::string_view path, std::string_view folder) {
  if (path.starts_with(folder)) {
    std::string_view rest = path.substr(folder.size());
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // A path equal to the folder leaves nothing here, so it stays whole rather than giving an
    // empty title.
    if (!rest.empty()) return std::string(rest);
  }
  return std::string(path);
}

ToolLine tool_activity_line(std::string_view name, const Json& input, std::string_view folder) {
  auto member = [&](std::string_view key) { return base::string_or_empty(input, key); };
  if (name == "Bash") return {first_line_cut(member("command")), "execute"};
  if (name == "Read") return {relative_to_folder(member("file_path"), folder), "read"};
  // The larger of two strings is the non-empty one when the other is empty, so whichever path
  // member the call carries is taken.
  if (name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit")
    return {relative_to_folder(std::max(member("file_path"), member("notebook_path")), folder), "edit"};
  if (name == "Grep") {
    const std::string path = member("path");
    if (path.empty()) return {member("pattern"), "search"};
    return {member("pattern") + " in " + relative_to_folder(path, folder), "search"};
  }
  if (name == "Glob") return {member("pattern"), "search"};
  if (name == "Agent" || name == "Task") {
    const std::string description = member("description");
    return {first_line_cut(base::is_blank(description) ? member("prompt") : description), "agent"};
  }
  if (name == "Skill") return {member("skill"), "skill"};
  if (name == "WebFetch") return {member("url"), "fetch"};
  if (name == "WebSearch") return {member("query"), "fetch"};
  if (name == "ToolSearch") return {member("query"), "tool search"};
  if (name == "ExitPlanMode") return {first_nonempty_line(member("plan")), "plan ready"};
  if (name == "AskUserQuestion") {
    std::string question;
    if (input.is_object()) {
      auto questions = input.find("questions");
      if (questions != input.end() && questions->is_array() && !questions->empty())
        question = base::string_or_empty(questions->front(), "question");
    }
    return {first_line_cut(question), "question"};
  }
  // The prefix itself holds "__", so the search always finds one: "mcp__files__read" has its last
  // at 10, and the title is "read" from 12.
  if (name.starts_with("mcp__")) return {std::string(name.substr(name.rfind("__") + 2)), "mcp"};
  return {first_line_cut(base::compact_json(input)), base::to_lower(name)};
}

}  // namespace lumo::harness
