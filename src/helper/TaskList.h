// `lumo_tasks`: the chat's task list in its "tasks.json", which the app's Tasks panel and hub
// show live. The file is a JSON array of task objects {"id", "title", "status", "done_at"} in
// display order; other members and elements are kept as they are. The app's chat store writes
// the same file, so every change is a read-modify-write under the file's lock.
#pragma once

#include "helper/Forward.h"
#include "helper/ToolValues.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::helper {

// Runs `lumo_tasks` with its arguments (the command word first) and gives the exit code.
int run_tasks_tool(const std::vector<std::string>& args, OutputSink& out, OutputSink& err,
                   const ToolContext& context);

// One line per task, "<n>. [<mark>] <title>" (mark "x" done, ">" ongoing, " " otherwise), or
// "(no tasks)".
void print_task_list(const Json& tasks, OutputSink& out);

// The text in quotes for a message: apostrophes, or double quotes when the text holds an
// apostrophe and no double quote; tab, line feed, carriage return, backslash and the quote are
// escaped with a backslash.
std::string quote_for_message(std::string_view text);

// A stable id from the title: lower-cased, every run of characters other than a-z and 0-9 made
// one "-", hyphens trimmed, at most 40 characters, "task" when empty; "-2", "-3", ... appended
// until it is not in `ids_in_use`.
std::string task_id_from_title(std::string_view title, const std::set<std::string>& ids_in_use);

}  // namespace lumo::helper
