/*
 * Maps each tool name to its help text in a constant table that is searched from the top. The
 * lookup hands out views of string literals, so nothing is allocated and nothing has to be freed.
 */
#include "helper/ToolTable.h"

#include <utility>

namespace lumo::helper {

namespace {

// Printed exactly as they stand, line for line.
constexpr std::pair<std::string_view, std::string_view> kHelpTexts[] = {
    {"lumo_ask",
     R"help(lumo_ask '<questions-json>' — or lumo_ask '@<file>', or the JSON on stdin (no argument, or -)

Asks the user in Lumo's ask window and prints the answer. Waits for the user.)help"},
    {"lumo_report", R"help(lumo_report [blocked|result|progress] "<text>" — or the text on stdin

One line to the user without stopping (at most 300 characters). Default kind: result.)help"},
    {"lumo_tasks", R"help(lumo_tasks — keep this session's task list for Lumo, without editing JSON.

    lumo_tasks plan "Read the code" "Fix the bug" "Run the tests"
    lumo_tasks start 2        # step 2 is in progress
    lumo_tasks done 2         # step 2 is finished
    lumo_tasks add "Update the docs"
    lumo_tasks list

Steps are numbered from 1 (a word from the title works too). Every command
prints the list, so you always see the numbers. The list is
$LUMO_SESSION_DIR/tasks.json — Lumo's Tasks panel and the Hub show it live.
`plan` adds steps after the ones still open; when every step is already done
it starts a new list (the finished one is gone).)help"},
    {"lumo_screenshot", R"help(lumo_screenshot

Lumo captures the screen and prints the image paths, one per line.)help"},
    {"lumo_loop", R"help(lumo_loop start <interval> "<prompt>" [--times N] | stop | list

Lumo repeats a prompt in this chat. Prints Lumo's answer.)help"},
    {"lumo_handoff",
     R"help(lumo_handoff — a chained task: tell Lumo YOUR step is finished (or blocked, or found problems).

Only when Lumo's message said you are a step of a chain ("[Lumo chain ch-… — you are step 1 of 3]"). Lumo starts the
next step (another agent, or you with another model) once your turn has ended, with your note.

  lumo_handoff <chain-id> done <<'EOF'
  <a note for the next step: what you did, where things are, what it must know>
  EOF
  lumo_handoff <chain-id> blocked "why — what the user must do"
  lumo_handoff <chain-id> problems "what you found that the user must decide on before the next step"

Run it only when your part is complete; then end your turn. Writes {type:"handoff", chain, status, note, session}
to the Lumo request channel ($LUMO_DIR/req/<id>.json) and prints Lumo's answer (waits up to 20 s).)help"},
    {"lumo_permit", R"help(lumo_permit [--tools]

Lumo's MCP server, started by Lumo: JSON-RPC on stdin and stdout. Not for running by hand.)help"},
};

}  // namespace

// The result stays valid for the whole run, because both the names and the texts are literals. The
// match is exact, with case and prefix counting: "lumo_tasks" is found, while "tasks" and
// "Lumo_Tasks" are not. Callers that dereference the result unchecked, as the task tool does for
// its own name, rely on that name staying in the table.
std::optional<std::string_view> tool_help(std::string_view tool) {
  // A linear search is enough for a table this small. The order of the entries doesn't matter for
  // the result as long as no name appears twice; the first would win.
  for (const auto& [name, text] : kHelpTexts)
    if (name == tool) return text;
  // Tells an unknown name apart from a tool whose text is empty.
  return std::nullopt;
}

}  // namespace lumo::helper
