// Codex's side of a history cut: the thread's file under "sessions", the turn a cut keeps last,
// and the copy of the thread that Codex's app server makes up to that turn.
#include "harness/histories/AgentHistoryCut.h"

#include "base/DateTime.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/QuitFlag.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "harness/accounts/UsageRefresh.h"
#include "platform/AgentPrograms.h"
#include "platform/ChildOutput.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace lumo::harness {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kRefusalCut = 160;

// The reply to `id` within the deadline: its "result" (null without one), or why there is none.
Result<Json> await_fork_reply(base::MonoTime deadline, platform::LineChannel& lines, std::uint64_t id,
                              base::Clock& clock) {
  std::optional<Json> message;
  while (!message) {
    if (base::quitting()) return Error("Lumo is quitting");
    const base::MonoTime now = clock.mono_now();
    if (now >= deadline) break;
    message = next_codex_reply(std::min(deadline, now + base::kQuitLook), lines, id, clock);
    if (!message && lines.closed()) break;  // the server's output ended: no answer comes
  }
  if (!message) return Error("Codex didn't answer");
  if (auto error = message->find("error"); error != message->end()) {
    const std::string* text = error->is_object() ? base::string_member(*error, "message") : nullptr;
    return Error(std::string(base::first_scalars(text ? *text : "Codex refused the fork", kRefusalCut)));
  }
  auto result = message->find("result");
  return result == message->end() ? Json() : *result;
}

// The exchange itself: "initialize", then "initialized" and "thread/fork"; the fork's result.
Result<Json> request_codex_fork(const HistoryCutContext& context, platform::File& input, platform::LineChannel& lines,
                                base::MonoTime deadline, std::string_view thread_id, std::string_view turn_id) {
  base::Clock& clock = context.data.clock();
  Json client_info = {{"name", "lumo"}, {"title", "LUMO"}, {"version", std::string(context.app_version)}};
  TRY(write_codex_line(input, Json{{"id", 1}, {"method", "initialize"}, {"params", {{"clientInfo", client_info}}}}));
  TRY(await_fork_reply(deadline, lines, 1, clock));
  TRY(write_codex_line(input, Json{{"method", "initialized"}}));
  Json params = {{"threadId", std::string(thread_id)}, {"lastTurnId", std::string(turn_id)}, {"excludeTurns", true}};
  TRY(write_codex_line(input, Json{{"id", 2}, {"method", "thread/fork"}, {"params", std::move(params)}}));
  return await_fork_reply(deadline, lines, 2, clock);
}

// Is this line of a thread file the start of a turn? Its turn id then.
const std::string* turn_start_id(const Json& line) {
  const std::string* type = base::string_member(line, "type");
  if (!type || *type != "event_msg") return nullptr;
  const std::string* payload_type = base::string_member_at(line, {"payload", "type"});
  if (!payload_type || *payload_type != "task_started") return nullptr;
  return base::string_member_at(line, {"payload", "turn_id"});
}

}  // namespace

std::optional<fs::path> find_codex_rollout(const fs::path& sessions, std::string_view thread_id) {
  const std::string ending = "-" + std::string(thread_id) + ".jsonl";
  std::vector<fs::path> folders{sessions};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        folders.push_back(it->path());
        continue;
      }
      const std::string name = it->path().filename().string();
      if (base::is_valid_utf8(name) && name.ends_with(ending)) return it->path();
    }
  }
  return std::nullopt;
}

HistoryPoint codex_turn_before(std::string_view thread_text, std::uint64_t time) {
  std::optional<std::string> last_turn;
  for (auto text : base::split_lines(thread_text)) {
    auto line = base::parse_json_line(text);
    if (!line || !line->is_object()) continue;
    const std::string* turn = turn_start_id(*line);
    if (!turn) continue;
    const std::string* stamp = base::string_member(*line, "timestamp");
    auto at = stamp ? base::parse_iso_datetime_ms(*stamp) : std::nullopt;
    if (at && *at >= time) return HistoryPoint{true, last_turn};
    last_turn = *turn;
  }
  return {};
}

Result<std::string> fork_codex_thread(const HistoryCutContext& context, const fs::path& work_folder,
                                      const platform::EnvPairs& env, std::string_view thread_id,
                                      std::string_view last_turn_id) {
  auto program = platform::find_on_path_dirs({"codex"}, context.programs);
  if (!program) return Error("Codex isn't installed", base::ErrorKind::NotInstalled);
  platform::ProcCommand command = platform::proc_command(program->string(), context.programs);
  command.arg("app-server")
      .set_cwd(work_folder)
      .envs(env)
      .set_stdin(platform::Stdio::Pipe)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Null);
  base::Logger& log = context.data.log();
  auto started = platform::spawn_in_job(command, context.children, log);
  if (!started)
    return started.error().with_message(fmt::format("couldn't start Codex ({})", started.error().message()));
  platform::ChildProcess& child = *started;
  // The server lives for this call only: it and whatever it started end before the call returns.
  auto end_server = [&] {
    context.children.stop_child_group(child.pid());
    (void)child.kill();  // it may have ended already; the wait reaps it
    (void)child.wait();  // reaping only: how it ended is not needed
  };
  if (!child.stdout_pipe().is_open()) {
    end_server();
    return Error("no output");
  }
  if (!child.stdin_pipe().is_open()) {
    end_server();
    return Error("no input");
  }

  auto lines = std::make_shared<platform::LineChannel>();
  // Ended and waited for as the call returns, after the server.
  auto reader = platform::OutputReader::forward_lines("lumo-codex-fork", std::move(child.stdout_pipe()), lines, log);
  if (!reader) {
    end_server();
    return reader.error().with_message(fmt::format("couldn't start a reader ({})", reader.error().message()));
  }

  const base::MonoTime deadline = context.data.clock().mono_now() + context.server_limit;
  auto reply = request_codex_fork(context, child.stdin_pipe(), *lines, deadline, thread_id, last_turn_id);
  lines->close();
  end_server();
  if (!reply) return reply.error();
  const std::string* copy = base::string_member_at(*reply, {"thread", "id"});
  if (!copy) return Error("Codex's fork gave no id");
  return *copy;
}

}  // namespace lumo::harness
