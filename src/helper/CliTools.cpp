/*
 * Runs one helper tool from its arguments to its exit code, with run_cli_mode choosing the
 * function by name. Apart from the task list, which has its own function, the tools check
 * LUMO_DIR, make the request folder, build a JSON request and send it as a file through the shared
 * steps of ToolRun. They then differ in how they wait: a question waits for the user, a report
 * doesn't wait, and the others wait up to a deadline. A step that fails has already printed its
 * message, so its caller just returns 1.
 */
#include "helper/CliTools.h"

#include "base/Text.h"
#include "helper/OutputSink.h"
#include "helper/RequestFiles.h"
#include "helper/TaskList.h"
#include "helper/ToolContext.h"
#include "helper/ToolTable.h"
#include "helper/ToolValues.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::helper {

namespace {

constexpr std::string_view kNoLumoDir = "LUMO_DIR not set — not in a Lumo session.\n";

// Joins the arguments from index `from` with single spaces, so a text typed without quotes still
// arrives whole: {"c1", "done", "all", "good"} from 2 gives "all good". A `from` at or past the
// end gives the empty text.
std::string join_args(const std::vector<std::string>& args, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (i > from) text += ' ';
    text += args[i];
  }
  return text;
}

std::string trimmed(std::string_view text) {
  return std::string(base::trim(text));
}

// Drops each byte-order mark (three bytes in UTF-8) at the start, also several in a row, so that
// the text begins with its real content.
std::string_view strip_leading_feff(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  return text;
}

// The system's own words for an OS failure, without the call and path around them.
std::string system_error_text(const Error& error) {
  if (error.os_code() != 0) return std::error_code(error.os_code(), std::generic_category()).message();
  // Code 0 means there is no system error to translate, so the error's own message is used.
  return error.message();
}

// A tool's run: its sinks, its context, and the request steps the tools share.
struct ToolRun {
  ToolRun(OutputSink& out, OutputSink& err, const ToolContext& context)
      : out(out), err(err), context(context) {}

  // References only: the sinks and the context must outlive the run.
  OutputSink& out;
  OutputSink& err;
  const ToolContext& context;

  // Checked first by each tool that sends a request, so outside a session it ends before any input
  // is read or any folder made.
  bool lumo_dir_set() {
    if (context.env.lumo_dir) return true;
    err.write(kNoLumoDir);
    return false;
  }

  std::optional<std::filesystem::path> folder() {
    auto made = make_request_folder(context.env);
    if (!made) {
      err.write("Lumo's request folder can't be used: " + made.error().message() + "\n");
      return std::nullopt;
    }
    return *made;
  }

  // An empty result means the failure is already printed. `temp` picks the kind of temporary name
  // used for the request file; only the report asks for another than the default.
  std::optional<SentRequest> send(const std::filesystem::path& folder, const Json& request,
                                  TempName temp = TempName::JsonTmp) {
    auto sent = send_request(folder, request, temp, context.clock);
    if (!sent) {
      line_err(fmt::format("can't send the request to Lumo: {}", sent.error().message()));
      return std::nullopt;
    }
    return *sent;
  }

  // The limit counts from this call, on the monotonic clock, so a change of the system time
  // neither shortens nor stretches the wait.
  WaitResult wait_bounded(const SentRequest& sent, std::chrono::seconds limit,
                          std::chrono::milliseconds poll) {
    return wait_for_answer(sent.answer, {context.clock.mono_now() + limit, poll, sent.request}, context);
  }

  // Makes the request folder, sends `request` and waits up to kLoopDeadline for the app's answer.
  // Without an answer in time the request is withdrawn and `unanswered` is printed.
  std::optional<std::string> exchange(const Json& request, std::string_view unanswered) {
    auto made = folder();
    if (!made) return std::nullopt;
    auto sent = send(*made, request);
    if (!sent) return std::nullopt;
    WaitResult answer = wait_bounded(*sent, kLoopDeadline, kPollInterval);
    if (answer.end != WaitEnd::Answered) {
      (void)platform::remove_file(sent->request);  // best effort: a leftover does no harm
      line_err(unanswered);
      return std::nullopt;
    }
    return std::move(answer.answer);
  }

  // One write per line, so a line is never split between two writes.
  void line_out(std::string_view text) { out.write(std::string(text) + "\n"); }
  void line_err(std::string_view text) { err.write(std::string(text) + "\n"); }
};

// The questions come from standard input (no argument, or "-"), from a file ("@path"), or from the
// first argument itself. The folder is made before the input is read, so an unusable folder is
// reported without waiting for input.
int run_ask(ToolRun& run, const std::vector<std::string>& args, const StdinTextReader& read_stdin) {
  if (!run.lumo_dir_set()) return 1;
  auto folder = run.folder();
  if (!folder) return 1;

  std::string text;
  if (args.empty() || args[0] == "-") {
    text = read_stdin();
  } else {
    auto file = read_questions_arg(args[0], run.context.clock);
    if (auto* failed = std::get_if<FileReadError>(&file)) {
      run.line_err(fmt::format("can't read the questions: {}", failed->message));
      return 1;
    }
    if (auto* content = std::get_if<std::string>(&file))
      text = std::move(*content);
    else
      text = args[0];
  }
  // The text must parse to an object, because the request is that very object with members added
  // to it; an array or a plain string is refused here.
  auto parsed = parse_json_value(strip_leading_feff(text));
  if (!parsed) {
    run.line_err(fmt::format("invalid questions JSON: {}", parsed.error().message()));
    return 1;
  }
  if (!parsed->is_object()) {
    run.line_err("invalid questions JSON: not an object");
    return 1;
  }
  Json request = std::move(*parsed);
  // Set after parsing, so these two members replace any of the same name in the user's JSON, while
  // its other members go to the app as they are.
  request["type"] = "ask";
  request["session"] = helper_session_name(run.context.env);

  auto sent = run.send(*folder, request);
  if (!sent) return 1;
  WaitResult answer = wait_for_user(*sent, run.context);
  if (answer.end == WaitEnd::Answered) {
    run.out.write(answer.answer);
    run.out.flush();
    return 0;
  }
  // Only a question that was never taken up gets a message; any other end without an answer
  // returns 1 silently.
  if (answer.end == WaitEnd::NotTaken)
    run.line_err("Lumo didn't take the question up — is it running with this project open?");
  return 1;
}

// Takes `args` by value because a leading kind word is removed from it: "blocked no network" gives
// the kind "blocked" and the text "no network", while "no network" alone keeps the kind "result".
int run_report(ToolRun& run, std::vector<std::string> args, const StdinTextReader& read_stdin) {
  if (!run.lumo_dir_set()) return 1;
  std::string kind = "result";
  if (!args.empty() && (args[0] == "blocked" || args[0] == "result" || args[0] == "progress")) {
    kind = args[0];
    args.erase(args.begin());
  }
  std::string text = trimmed(join_args(args, 0));
  // Standard input is read only when the arguments hold no text, so a kind word alone still lets
  // the text be piped in.
  if (text.empty()) text = trimmed(read_stdin());
  if (text.empty()) {
    run.line_err("nothing to report");
    return 1;
  }
  // Counted in Unicode scalars, not bytes: a text of 300 passes whole, one of 301 is shortened
  // with a limit of 298.
  if (base::scalar_count(text) > 300) text = base::truncate_ellipsis(text, 298);

  auto folder = run.folder();
  if (!folder) return 1;
  Json request = Json::object();
  request["type"] = "report";
  request["kind"] = kind;
  request["text"] = text;
  request["session"] = helper_session_name(run.context.env);
  // No answer is awaited, so "reported" means that the request was sent, not that the app has read
  // it.
  if (!run.send(*folder, request, TempName::Tmp)) return 1;
  run.line_out("reported");
  return 0;
}

int run_screenshot(ToolRun& run) {
  if (!run.lumo_dir_set()) return 1;
  auto folder = run.folder();
  if (!folder) return 1;
  Json request = Json::object();
  request["type"] = "screenshot";
  auto sent = run.send(*folder, request);
  if (!sent) return 1;
  WaitResult answer = run.wait_bounded(*sent, kScreenshotDeadline, kScreenshotPollInterval);
  if (answer.end != WaitEnd::Answered) {
    // The request stays: the app may still capture and answer.
    run.line_err("timed out waiting for Lumo to capture.");
    return 1;
  }
  Json value = parse_json_or_null(answer.answer);
  if (value.is_object()) {
    auto paths = value.find("paths");
    // Paths win over an error in the same answer. An empty list counts as no paths and falls
    // through to the error, or to the general message below.
    if (paths != value.end() && paths->is_array() && !paths->empty()) {
      for (const Json& path : *paths)
        run.line_out(value_text(path));
      run.out.flush();
      return 0;
    }
    if (auto error = value.find("error"); error != value.end()) {
      run.line_err(value_text(*error));
      return 1;
    }
  }
  run.line_err("no screenshot");
  return 1;
}

// Without arguments the action is "list". Only "start" carries more members; the app's answer is
// printed as it came.
int run_loop(ToolRun& run, const std::vector<std::string>& args) {
  if (!run.lumo_dir_set()) return 1;
  std::string action = args.empty() ? "list" : args[0];
  Json request = Json::object();
  request["type"] = "loop";
  request["action"] = action;
  if (action == "start") {
    // Safe to skip the first argument: the action can be "start" only when there is one.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    Json times = nullptr;
    // The flag may stand anywhere after the action. It is taken out with its number before the
    // rest is read by position: {"10m", "check", "--times", "3"} leaves {"10m", "check"} and times
    // 3. Without the flag, times is sent as null.
    if (auto flag = std::ranges::find(rest, "--times"); flag != rest.end()) {
      // The end is tested before the next element is read, so a trailing "--times" is refused like
      // one followed by a word.
      auto number = flag + 1 == rest.end() ? std::nullopt : base::parse_signed_decimal(base::trim(*(flag + 1)));
      if (!number) {
        run.line_err("--times needs a number");
        return 1;
      }
      times = *number;
      rest.erase(flag, flag + 2);
    }
    // Counted after the flag is gone: an interval and at least one word of prompt must remain.
    if (rest.size() < 2) {
      run.line_err("usage: lumo_loop start <interval> \"<prompt>\" [--times N]");
      return 1;
    }
    request["every"] = rest[0];
    request["prompt"] = trimmed(join_args(rest, 1));
    request["times"] = std::move(times);
  } else if (action != "stop" && action != "list") {
    run.line_err("action: start | stop | list");
    return 1;
  }
  request["session"] = helper_session_name(run.context.env);

  auto answer = run.exchange(request, "Lumo didn't answer — the loop was not changed.");
  if (!answer) return 1;
  run.line_out(*answer);
  return 0;
}

// Sends a chain step's status and note. The note is looked for in the arguments, then in the file
// a single note argument names, then in standard input; wrong arguments give 2, any later failure
// 1.
int run_handoff(ToolRun& run, const std::vector<std::string>& args, const StdinTextReader& read_stdin,
                bool stdin_is_terminal) {
  if (!run.lumo_dir_set()) return 1;
  if (args.size() < 2 || (args[1] != "done" && args[1] != "blocked" && args[1] != "problems")) {
    run.line_err(*tool_help("lumo_handoff"));
    return 2;
  }
  std::string note = trimmed(join_args(args, 2));
  // Only a lone note argument can name a file; with more words, "@name" is just part of the text.
  if (args.size() == 3) {
    // An unreadable file leaves the argument itself as the note.
    auto file = read_questions_arg(args[2], run.context.clock);
    if (auto* text = std::get_if<std::string>(&file)) note = trimmed(strip_leading_feff(*text));
  }
  // A terminal is not read, since that would block until someone typed. An empty file leads here
  // too.
  if (note.empty() && !stdin_is_terminal) note = trimmed(read_stdin());
  if (note.empty()) {
    run.line_err("a note is needed (what the next step must know, or why you stopped)");
    return 1;
  }
  // Longer notes are cut without a notice, counted in scalars so that no character is split.
  note = std::string(base::first_scalars(note, 20000));

  Json request = Json::object();
  request["type"] = "handoff";
  request["chain"] = args[0];
  request["status"] = args[1];
  request["note"] = note;
  request["session"] = helper_session_name(run.context.env);
  auto answer = run.exchange(request, "Lumo didn't answer — nothing was handed over.");
  if (!answer) return 1;
  Json value = parse_json_or_null(*answer);
  // An error in the answer decides the exit code, even when a text comes with it.
  if (const Json* error = truthy_member(value, "error")) {
    run.line_err(value_text(*error));
    return 1;
  }
  if (const Json* text = truthy_member(value, "text"))
    run.line_out(value_text(*text));
  else
    run.line_out("Lumo has it.");
  return 0;
}

}  // namespace

// The three results keep "not a file" apart from "a file that can't be read", since callers treat
// them differently: run_ask stops on a read error, while run_handoff keeps the argument as the
// note.
std::variant<std::string, FileReadError, NoFileReference> read_questions_arg(std::string_view arg,
                                                                             base::Clock& clock) {
  if (!arg.starts_with('@')) return NoFileReference{};
  std::string_view path = arg.substr(1);
  auto bytes = platform::read_bytes_retry(std::filesystem::path(std::string(path)), clock);
  if (!bytes) return FileReadError{fmt::format("{}: {}", path, system_error_text(bytes.error()))};
  return base::to_valid_utf8(*bytes);
}

int run_cli_mode(std::string_view mode, const std::vector<std::string>& args,
                 const StdinTextReader& read_stdin, bool stdin_is_terminal, OutputSink& out, OutputSink& err,
                 const ToolContext& context) {
  ToolRun run(out, err, context);
  if (mode == "lumo_ask") return run_ask(run, args, read_stdin);
  if (mode == "lumo_report") return run_report(run, args, read_stdin);
  if (mode == "lumo_tasks") return run_tasks_tool(args, out, err, context);
  if (mode == "lumo_screenshot") return run_screenshot(run);
  if (mode == "lumo_loop") return run_loop(run, args);
  if (mode == "lumo_handoff") return run_handoff(run, args, read_stdin, stdin_is_terminal);
  run.line_err(fmt::format("unknown helper {}", mode));
  return 2;
}

}  // namespace lumo::helper
