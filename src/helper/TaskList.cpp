/*
 * Runs the task list command: it finds the list's folder from the environment, checks the
 * arguments, changes the JSON array through one callback and prints the result. Listing takes a
 * separate path that only reads and treats a bad file as empty. The changing commands hand the
 * callback to the file update, and the callback leaves a copy of the list and a no-match flag
 * behind for the code after it. Exit codes are 0 for success, 2 for a wrong call or place and 1
 * for a failed write.
 */
#include "helper/TaskList.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "helper/OutputSink.h"
#include "helper/RequestFiles.h"
#include "helper/ToolContext.h"
#include "helper/ToolTable.h"
#include "platform/FileAccess.h"
#include "platform/JsonFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::helper {

namespace {

// The view points into the task's own string, so it must not be used after the task changes. An
// element that is no object, or has no status string, counts as pending.
std::string_view status_of(const Json& task) {
  if (task.is_object())
    if (auto it = task.find("status"); it != task.end() && it->is_string())
      return it->get_ref<const std::string&>();
  return "pending";
}

// True for an empty list as well, which is why the caller tests for that first.
bool all_steps_done(const Json& tasks) {
  for (const Json& task : tasks)
    if (status_of(task) != "done") return false;
  return true;
}

bool title_contains_word(const Json& task, std::string_view word) {
  return base::to_lower(base::member_as_text_or_empty(task, "title")).find(base::to_lower(word)) !=
         std::string::npos;
}

// The index of the one task that `arg` names: a step number from 1, or a word found in exactly
// one title.
std::optional<std::size_t> select_step(const Json& tasks, std::string_view arg) {
  // An argument made of digits alone is always a step number and never searched for in titles: "2"
  // doesn't find "Fix 2 bugs" when there is only one step.
  bool digits = !arg.empty() && arg.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits) {
    auto n = base::parse_decimal_digits(arg);
    // Keeps the subtraction below from wrapping at 0 and the index inside the array: with 3 tasks,
    // 1 to 3 give the indexes 0 to 2.
    if (!n || *n < 1 || *n > tasks.size()) return std::nullopt;
    return static_cast<std::size_t>(*n - 1);
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (!title_contains_word(tasks[i], arg)) continue;
    // A second match makes the word ambiguous, and no step is better than the wrong one. An empty
    // word is found in every title, so it selects a step only in a list of one.
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

// The list as `lumo_tasks list` sees it: a file that is missing, unreadable, not JSON or not an
// array reads as the empty list. Nothing is written or set aside.
Json read_tasks(const std::filesystem::path& path, base::Clock& clock) {
  auto bytes = platform::read_bytes_retry(path, clock);
  if (!bytes) return Json::array();
  auto value = base::parse_json(*bytes);
  if (!value || !value->is_array()) return Json::array();
  return std::move(*value);
}

// The folder of the list: the chat's folder, else the project's data folder.
std::optional<std::filesystem::path> tasks_folder(const HelperEnv& env, OutputSink& err) {
  // When the chat's variable is set it decides alone: a bad value is an error and doesn't fall
  // back to the project's folder, where another list would be changed.
  if (env.session_dir) {
    // The chat's folder is named by its id; a variable whose last component is none names no
    // chat's list.
    if (helper_session_name(env).empty()) {
      err.write("LUMO_SESSION_DIR doesn't name a Lumo chat folder.\n");
      return std::nullopt;
    }
    return std::filesystem::path(*env.session_dir);
  }
  if (env.lumo_dir) return std::filesystem::path(*env.lumo_dir);
  err.write("Not in a Lumo session (LUMO_SESSION_DIR unset).\n");
  return std::nullopt;
}

}  // namespace

void print_task_list(const Json& tasks, OutputSink& out) {
  if (tasks.empty()) {
    out.write("(no tasks)\n");
    return;
  }
  std::size_t number = 0;
  for (const Json& task : tasks) {
    std::string_view status = status_of(task);
    std::string_view mark = status == "done" ? "x" : status == "ongoing" ? ">" : " ";
    out.write(fmt::format("{}. [{}] {}\n", ++number, mark, base::member_as_text_or_empty(task, "title")));
  }
}

std::string quote_for_message(std::string_view text) {
  bool has_apostrophe = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  // So it's becomes "it's" with nothing escaped, while a text with both kinds of quote gets
  // apostrophes around it and a backslash before each apostrophe inside.
  char quote = has_apostrophe && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c == quote) out += '\\';
        out += c;
    }
  }
  out += quote;
  return out;
}

std::string task_id_from_title(std::string_view title, const std::set<std::string>& ids_in_use) {
  std::string slug;
  bool in_run = false;
  // Works byte by byte, so a run of non-ASCII bytes also gives a single hyphen. "Fix the bug!"
  // becomes "fix-the-bug-" here and "fix-the-bug" after the trim below.
  for (char c : base::to_lower(title)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += c;
      in_run = false;
    } else if (!in_run) {
      slug += '-';
      in_run = true;
    }
  }
  auto first = slug.find_first_not_of('-');
  slug = first == std::string::npos ? "" : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  // The slug is pure ASCII by now, so the cut can't split a character. A number added below comes
  // on top of the 40.
  slug = slug.substr(0, 40);
  if (slug.empty()) slug = "task";
  if (!ids_in_use.contains(slug)) return slug;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", slug, n);
    if (!ids_in_use.contains(candidate)) return candidate;
  }
}

int run_tasks_tool(const std::vector<std::string>& args, OutputSink& out, OutputSink& err,
                   const ToolContext& context) {
  // Help comes before the folder is looked up, so it works outside a session too.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    out.write(*tool_help("lumo_tasks"));
    out.write("\n");
    return 0;
  }
  auto folder = tasks_folder(context.env, err);
  if (!folder) return 2;
  const std::filesystem::path path = *folder / "tasks.json";
  const std::string& command = args[0];

  // Handled before the update code, so listing creates no folder and writes no file.
  if (command == "list") {
    print_task_list(read_tasks(path, context.clock), out);
    return 0;
  }
  bool adds = command == "plan" || command == "add";
  bool marks = command == "start" || command == "done";
  if (!adds && !marks) {
    err.write(fmt::format("Unknown command {} (plan, start, done, add, list)\n", quote_for_message(command)));
    return 2;
  }
  if (adds && args.size() < 2) {
    err.write(fmt::format("{} needs at least one step title\n", command));
    return 2;
  }
  if (marks && args.size() != 2) {
    err.write(fmt::format("{} needs one step number\n", command));
    return 2;
  }

  bool no_match = false;
  Json shown;
  // Changes the array in place. Returning an error gives up the write; the captured variables
  // carry the outcome out, since the caller sees only success or failure.
  auto change = [&](Json& tasks) -> Result<void> {
    if (adds) {
      // Only "plan" starts over, and only when nothing is open: two done steps are replaced, but
      // one done and one pending both stay and the new steps follow them.
      if (command == "plan" && !tasks.empty() && all_steps_done(tasks)) tasks = Json::array();
      std::set<std::string> ids;
      for (const Json& task : tasks)
        ids.insert(base::member_as_text_or_empty(task, "id"));
      for (std::size_t i = 1; i < args.size(); ++i) {
        std::string title(base::trim(args[i]));
        if (title.empty()) continue;
        std::string id = task_id_from_title(title, ids);
        // Recorded at once, so two equal titles in one command get different ids, such as "test"
        // and "test-2".
        ids.insert(id);
        Json task = Json::object();
        task["id"] = std::move(id);
        task["title"] = std::move(title);
        task["status"] = "pending";
        tasks.push_back(std::move(task));
      }
    } else {
      auto step = select_step(tasks, args[1]);
      if (!step) {
        no_match = true;
        shown = tasks;
        return Error("no single step matches");  // leaves the file as it is
      }
      Json& task = tasks[*step];
      // A step number can also name an element that is no object; it is left as it is, because
      // setting a member on a string or number would throw.
      if (task.is_object()) {
        if (command == "start") {
          task["status"] = "ongoing";
          // A step started again is no longer finished, so its finishing time goes; erasing a
          // missing member does nothing.
          task.erase("done_at");
        } else {
          task["status"] = "done";
          task["done_at"] = context.clock.now_unix_ms();
        }
      }
    }
    shown = tasks;
    return {};
  };

  // A folder that can't be made shows as the failed write. Everything under the data folder is
  // the user's alone, the data folder too when this is what makes it.
  (void)platform::create_dirs(*folder, platform::DirAccess::Private);
  auto saved =
      platform::update_json_file(path, platform::JsonShape::Array, change, context.clock, silent_logger());
  // Tested before the save result: the callback's refusal is a wrong argument with exit code 2,
  // not a failed write with exit code 1.
  if (no_match) {
    err.write(fmt::format("No single step matches {}:\n", quote_for_message(args[1])));
    print_task_list(shown, out);
    return 2;
  }
  if (!saved) {
    // The list is locked while Lumo or another helper changes it; the agent may try again.
    if (saved.error().kind() == base::ErrorKind::TimedOut)
      err.write(fmt::format("{}; try again\n", saved.error().message()));
    else
      err.write(fmt::format("couldn't write {}\n", path.string()));
    return 1;
  }
  print_task_list(shown, out);
  return 0;
}

}  // namespace lumo::helper
