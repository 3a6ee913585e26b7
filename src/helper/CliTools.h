// The six command-line tools an agent runs to reach the user: `lumo_ask` (a question that waits
// for the user's answer), `lumo_report` (a note without stopping), `lumo_tasks` (the chat's task
// list), `lumo_screenshot`, `lumo_loop` (a repeated prompt) and `lumo_handoff` (a chain step
// handed on). All but `lumo_tasks` talk to the app through request files.
#pragma once

#include "base/Forward.h"
#include "helper/Forward.h"

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::helper {

// Reads all of standard input as text; called at most once, and only by a tool that takes its
// input from there.
using StdinTextReader = std::function<std::string()>;

// Runs the tool `mode` (one of the six names, compared exactly) and gives its exit code: 0
// success, 1 the request could not be made or answered or the input was unusable, 2 wrong use.
// Everything the tool prints goes to `out` and `err`.
int run_cli_mode(std::string_view mode, const std::vector<std::string>& args,
                 const StdinTextReader& read_stdin, bool stdin_is_terminal, OutputSink& out, OutputSink& err,
                 const ToolContext& context);

// An "@<path>" argument names a file: its text (broken UTF-8 replaced), or the error
// "<path>: <system error>" when it can't be read. Any other argument names no file.
struct NoFileReference {};
struct FileReadError {
  std::string message;
};
std::variant<std::string, FileReadError, NoFileReference> read_questions_arg(std::string_view arg,
                                                                             base::Clock& clock);

}  // namespace lumo::helper
