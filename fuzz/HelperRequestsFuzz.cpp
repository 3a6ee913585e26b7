// The helper's request channel from both ends: what an agent hands a tool (its arguments, its
// standard input, an MCP call's arguments, the chat's task list file) becomes a request file,
// and the app's answer file is read back. The app is played between two polls: it claims each
// request, checks that it is one JSON object with a type, and answers with the input's answer
// text (then, should the helper still wait, with an empty object, so that no wait lasts for
// ever).
//
// The input: the first line names the tool ("ask", "report", "screenshot", "loop", "handoff",
// "tasks", "permit", or an MCP tool as "mcp:<name>"), further lines up to a form feed are its
// arguments, then the standard input (or the MCP call's arguments), a form feed, and the answer.
#include "FuzzKit.h"
#include "base/JsonTree.h"
#include "helper/CliTools.h"
#include "helper/McpServer.h"
#include "helper/McpTools.h"
#include "helper/OutputSink.h"
#include "helper/ToolContext.h"
#include "helper/ToolValues.h"

#include <nlohmann/json.hpp>

#include <fstream>

using namespace lumo;
using helper::Json;

namespace {

constexpr std::string_view kChat = "chat-1";

struct Sections {
  std::string_view head;
  std::string_view body;
  std::string_view answer;
};

Sections sections(std::string_view input) {
  Sections s;
  const std::size_t first = input.find('\f');
  s.head = input.substr(0, first);
  if (first == std::string_view::npos) return s;
  input.remove_prefix(first + 1);
  const std::size_t second = input.find('\f');
  s.body = input.substr(0, second);
  if (second != std::string_view::npos) s.answer = input.substr(second + 1);
  return s;
}

// The app's side: claims every request there is, checks it and answers it.
struct App {
  std::filesystem::path req;
  std::string answer;
  std::size_t polls = 0;

  void poll() {
    ++polls;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(req, ec)) {
      const std::string name = entry.path().filename();
      if (name.ends_with(".answer.json") || name.ends_with(".claimed") || name.ends_with(".tmp")) continue;
      FUZZ_CHECK(name.ends_with(".json"), "a file in the request folder that is no request: " + name);
      std::filesystem::path claimed = entry.path();
      claimed.replace_extension(".claimed");
      std::filesystem::rename(entry.path(), claimed, ec);
      if (ec) continue;
      check_request(claimed);
      fuzz::write_bytes(req / (entry.path().stem().string() + ".answer.json"), answer);
    }
    // A helper still waiting after a few polls gets an answer it takes.
    if (polls == 3) {
      for (const auto& entry : std::filesystem::directory_iterator(req, ec))
        if (entry.path().filename().string().ends_with(".answer.json")) fuzz::write_bytes(entry.path(), "{}");
    }
  }

  static void check_request(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(fuzz::strict_accepts(text), "a request file that is not JSON: " + text);
    const Json request = Json::parse(text);
    FUZZ_CHECK(request.is_object() && request.contains("type") && request["type"].is_string(),
               "a request without a type: " + text);
  }
};

// Arguments that name a file ("@<path>") name the input's own copy of its standard input
// instead, so no input reads the machine's files.
std::vector<std::string> safe_args(std::vector<std::string> args, const std::filesystem::path& file) {
  for (std::string& arg : args)
    if (arg.starts_with('@')) arg = "@" + file.string();
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sections input = sections(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto head = fuzz::split_lines(input.head);
  const std::string tool = head.empty() ? "" : std::string(head[0]);
  std::vector<std::string> args;
  for (std::size_t i = 1; i < head.size(); ++i)
    args.emplace_back(head[i]);

  const std::filesystem::path home = fuzz::Scratch::fresh("helper");
  const std::filesystem::path lumo_dir = home / "project";
  const std::filesystem::path session_dir = lumo_dir / "sessions" / std::string(kChat);
  std::filesystem::create_directories(session_dir);
  const std::filesystem::path stdin_file = home / "stdin.txt";
  fuzz::write_bytes(stdin_file, input.body);

  fuzz::StepClock clock;
  App app{lumo_dir / "req", std::string(input.answer)};
  clock.between_sleeps = [&] { app.poll(); };
  helper::ToolContext context{{lumo_dir.string(), session_dir.string()}, clock};
  context.caller_gone = [] { return false; };

  helper::BufferSink out;
  helper::BufferSink err;
  auto read_stdin = [&] { return std::string(input.body); };
  int code = 0;
  if (tool == "permit") {
    // The MCP server reads its lines with the helper's own parser.
    const Json arguments = helper::parse_json_or_null(input.body);
    const Json decision = helper::permit_decision(arguments, context);
    (void)base::compact_json(decision);
  } else if (tool.starts_with("mcp:")) {
    const Json arguments = helper::parse_json_or_null(input.body);
    auto call = helper::cli_call_for(std::string_view(tool).substr(4), arguments);
    if (call) (void)helper::run_mode_captured(call->mode, safe_args(call->args, stdin_file), context);
  } else {
    if (tool == "tasks") fuzz::write_bytes(session_dir / "tasks.json", input.body);
    code = helper::run_cli_mode("lumo_" + tool, safe_args(args, stdin_file), read_stdin,
                                /*stdin_is_terminal=*/false, out, err, context);
    FUZZ_CHECK(code >= 0 && code <= 2, "an exit code that is none of 0, 1 and 2");
  }
  FUZZ_CHECK(clock.sleeps < 1000, "a wait for an answer that does not end");
  return 0;
}
