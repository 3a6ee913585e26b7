/*
 * Picks what the program does from the name of its own executable, so copies of one binary act as
 * different tools. helper_main first handles the data removal, which needs the plain helper name
 * and its flag, then lets run_named_mode look the name up in the tool table, and otherwise prints
 * the usage and returns 2. A matched tool goes to run_tool, which sets up the streams and the
 * context and starts either the MCP server or a command-line tool.
 */
#include "helper/HelperMain.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"
#include "helper/CliTools.h"
#include "helper/McpServer.h"
#include "helper/OutputSink.h"
#include "helper/StdinReader.h"
#include "helper/ToolContext.h"
#include "helper/ToolTable.h"
#include "helper/UninstallData.h"
#include "platform/Console.h"
#include "platform/ProcessInfo.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace lumo::helper {

namespace {

// Skips the program's name and replaces broken bytes, so the tools get valid UTF-8.
std::vector<std::string> arguments_after_name(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(base::to_valid_utf8(argv[i]));
  return args;
}

std::string usage_message() {
  std::string names;
  for (std::string_view name : kToolNames) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return fmt::format("lumo-helper: run me as one of {} (Lumo places these copies in ~/.lumo/skill/lumo/).\n",
                     names);
}

// `tool` must be an entry of the tool table, because its help text is dereferenced unchecked.
int run_tool(std::string_view tool, const std::vector<std::string>& args) {
  const bool terminal = platform::stdin_is_terminal();
  // A reader that has gone makes writes fail, which every tool ignores.
  platform::ignore_broken_pipe_signal();
  // From here on these two are the process's only writers to its standard streams.
  StdStreamSink out(platform::StdStream::Out);
  StdStreamSink err(platform::StdStream::Err);

  // A help flag anywhere among the arguments wins, before the environment is read, so help also
  // works outside a session.
  if (std::ranges::any_of(args, [](const std::string& arg) { return arg == "--help" || arg == "-h"; })) {
    out.write(*tool_help(tool));
    out.write("\n");
    return 0;
  }
  // The helper's entry: the only place that names the real clock and standard error.
  ToolContext context{HelperEnv::from_process(), base::Clock::system()};
  context.caller_gone = parents_gone_check();
  if (tool == "lumo_permit") {
    StdinLines input = spawn_stdin_reader(base::Logger::standard());
    // Borrowed from `input`, which therefore has to live until the server returns.
    context.stdin_closed = input.closed.get();
    run_mcp_server(args, *input.lines, out, context);
    return 0;
  }
  int code = run_cli_mode(tool, args, read_all_stdin, terminal, out, err, context);
  out.flush();
  err.flush();
  return code;
}

}  // namespace

// Folder and extension are dropped and ASCII letters lowered: "bin/Lumo_Ask.exe" gives "lumo_ask".
// A path without a file name gives none, as does broken UTF-8 under Strict.
std::optional<std::string> program_name_of(const std::filesystem::path& path, NameDecoding decoding) {
  const std::filesystem::path file = path.filename();
  if (file.empty()) return std::nullopt;
  std::string stem = file.stem().string();
  if (decoding == NameDecoding::Strict && !base::is_valid_utf8(stem)) return std::nullopt;
  return base::ascii_lower(base::to_valid_utf8(stem));
}

std::optional<int> run_named_mode(int argc, char** argv) {
  std::optional<std::filesystem::path> path = platform::current_program_path();
  // argv[0] is what the caller chose to pass, so it serves only when the system can't tell the
  // path.
  if (!path && argc > 0 && argv[0]) path = std::filesystem::path(argv[0]);
  if (!path) return std::nullopt;
  auto name = program_name_of(*path, NameDecoding::Strict);
  if (!name) return std::nullopt;
  auto tool = std::ranges::find(kToolNames, *name);
  if (tool == kToolNames.end()) return std::nullopt;
  return run_tool(*tool, arguments_after_name(argc, argv));
}

int helper_main(int argc, char** argv) {
  auto path = platform::current_program_path();
  auto name = path ? program_name_of(*path, NameDecoding::Lossy) : std::nullopt;
  if (name == "lumo-helper" && argc > 1 && std::string_view(argv[1]) == "--uninstall-data") {
    std::vector<std::string> args = arguments_after_name(argc, argv);
    // Removes the flag itself, which the argument count above has shown to be there.
    args.erase(args.begin());
    StdStreamSink out(platform::StdStream::Out);
    StdStreamSink err(platform::StdStream::Err);
    return uninstall_data(args, out, err, base::Clock::system());
  }
  if (auto code = run_named_mode(argc, argv)) return *code;
  StdStreamSink err(platform::StdStream::Err);
  err.write(usage_message());
  return 2;
}

}  // namespace lumo::helper
