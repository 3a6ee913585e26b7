// OpenCode's side of a history cut: its server, started on a free loopback port in the chat's
// work folder for one call, lists the session's messages, forks the session before the message
// that opened the earliest undone turn, and the copy is checked to hold exactly the messages
// before it.
#include "harness/AgentHistoryCut.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Url.h"
#include "platform/AgentPrograms.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/LocalPorts.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kServerPoll = std::chrono::milliseconds(250);
constexpr std::string_view kNotInHistory = "the undone turn isn't in OpenCode's history";

struct OpencodeServer {
  std::string base;  // "http://127.0.0.1:<port>"

  // The id is encoded as a single path segment, while `rest` is appended as it stands and has to
  // bring its own slash, as "/fork" does.
  std::string session_url(std::string_view session_id, std::string_view rest = {}) const {
    return base + "/session/" + base::percent_encode_segment(session_id) + std::string(rest);
  }
};

// With -f curl exits with an error on an HTTP error status, so an error page isn't taken for a
// message list. Serves both the polling and the check of the copy.
Result<Json> list_messages(const HistoryCutContext& context, const OpencodeServer& server, std::string_view session) {
  return run_curl_json(context.programs, {"-s", "-f", server.session_url(session, "/message")});
}

// The message list once the server answers, polled while it starts.
Result<Json> await_message_list(const HistoryCutContext& context, const OpencodeServer& server,
                                std::string_view session) {
  // Any failure is retried until the deadline, not just a refused connection, and the last one is
  // named in the error. The deadline is looked at only after an attempt, so at least one request
  // is made, and a slow request can run past the limit.
  base::Clock& clock = context.data.clock();
  const base::MonoTime deadline = clock.mono_now() + context.server_limit;
  while (true) {
    auto listed = list_messages(context, server, session);
    if (listed) return listed;
    if (clock.mono_now() >= deadline)
      return Error(fmt::format("OpenCode's server didn't answer ({})", listed.error().message()));
    clock.sleep_for(kServerPoll);
  }
}

// Steps from the message list to the copy, with the server running.
Result<std::optional<std::string>> cut_with_server(const HistoryCutContext& context, const OpencodeServer& server,
                                                   std::string_view session, std::uint64_t cut_time) {
  const Json messages = TRY(await_message_list(context, server, session));
  if (!messages.is_array() || messages.empty()) return Error(std::string(kNotInHistory));
  std::optional<std::size_t> first_undone;
  // Only a user message can open the undone turn; entries without an unsigned creation time are
  // passed over. With a user message at 100, a reply at 120 and a user message at 200, a cut time
  // of 150 or 200 gives index 2.
  for (std::size_t i = 0; i < messages.size() && !first_undone; ++i) {
    const std::string* role = base::string_member_at(messages[i], {"info", "role"});
    const Json* created = base::find_member_at(messages[i], {"info", "time", "created"});
    if (role && *role == "user" && created && created->is_number_unsigned() &&
        created->get<std::uint64_t>() >= cut_time)
      first_undone = i;
  }
  // No match is an error, which keeps it apart from index 0, where the whole history is undone.
  if (!first_undone) return Error(std::string(kNotInHistory));
  const std::string* message_id = base::string_member_at(messages[*first_undone], {"info", "id"});
  if (!message_id) return Error(std::string(kNotInHistory));
  // The index equals the number of messages before it: index 2 means messages 0 and 1 stay.
  const std::size_t kept = *first_undone;
  // Nothing would remain, so no fork is made; success with an empty optional tells the caller
  // there is no copy.
  if (kept == 0) return std::optional<std::string>();

  // The nested braces build an object with one member. It names the first undone message, the
  // point before which the copy is expected to end.
  const std::string body = base::compact_json(Json{{"messageID", *message_id}});
  const Json fork = TRY(run_curl_json(context.programs, {"-s", "-f", "-X", "POST", "-H",
                                                         "content-type: application/json", "-d", body,
                                                         server.session_url(session, "/fork")}));
  const std::string* copy = base::string_member(fork, "id");
  if (!copy) return Error("OpenCode's fork gave no id");
  // The copy is listed afresh, as the fork's reply is used only for its id. An answer that isn't
  // an array counts as 0 messages.
  const Json copied = TRY(list_messages(context, server, *copy));
  const std::size_t copied_count = copied.is_array() ? copied.size() : 0;
  // A copy of any other length is deleted below. The outcome of that request is ignored, so the
  // caller gets the error about the count.
  if (copied_count == kept) return std::optional<std::string>(*copy);
  (void)run_curl_json(context.programs, {"-s", "-X", "DELETE", server.session_url(*copy)});
  return Error(fmt::format("OpenCode's fork kept {} messages, not {}", copied_count, kept));
}

}  // namespace

// On success holds the id of the forked session, or nothing when no message precedes the cut.
Result<std::optional<std::string>> cut_opencode_history(const HistoryCutContext& context, const fs::path& work_folder,
                                                        const platform::EnvPairs& env, std::string_view session_id,
                                                        std::uint64_t cut_time) {
  auto program = platform::opencode_app_cli(platform::find_on_path_dirs({"opencode"}, context.programs),
                                            context.programs);
  if (!program) return Error("OpenCode isn't installed");
  // Chosen before the start because the server's arguments and the URL used to reach it need the
  // same number.
  const std::uint16_t port = TRY(platform::reserve_local_port());
  platform::ProcCommand command = platform::proc_command(program->string(), context.programs);
  // Listens on the loopback address only. The output goes to the null device, so the server can't
  // stall on a full pipe that nobody reads.
  command.args({"serve", "--port", std::to_string(port), "--hostname", "127.0.0.1"})
      .set_cwd(work_folder)
      .envs(env)
      .set_stdin(platform::Stdio::Null)
      .set_stdout(platform::Stdio::Null)
      .set_stderr(platform::Stdio::Null);
  auto started = platform::spawn_in_job(command, context.children, context.data.log());
  if (!started) return Error(fmt::format("couldn't start OpenCode ({})", started.error().message()));
  const OpencodeServer server{fmt::format("http://127.0.0.1:{}", port)};
  // Kept in a variable instead of passed on with TRY, so the shutdown below also runs when the cut
  // fails.
  auto result = cut_with_server(context, server, session_id, cut_time);
  // The server lives for this call only: it and whatever it started end before the call returns.
  context.children.stop_child_group(started->pid());
  (void)started->kill();
  (void)started->wait();
  return result;
}

// Runs curl once and parses what it prints as JSON.
Result<Json> run_curl_json(const platform::ProgramContext& programs, const std::vector<std::string>& args) {
  platform::ProcCommand command = platform::proc_command("curl", programs);
  // The ten-second limit covers one whole request; when it is reached curl exits with an error and
  // the status check below reports it.
  command.args({"--max-time", "10"}).args(args).set_stdin(platform::Stdio::Null);
  auto output = platform::command_output(command);
  if (!output) return output.error();
  // HTTP error statuses show up here only when the caller passes -f; otherwise curl exits with 0
  // and the body goes on to the parser.
  if (!output->status.success()) return Error(fmt::format("HTTP request failed ({})", output->status.describe()));
  return base::parse_json(base::to_valid_utf8(output->out));
}

}  // namespace lumo::harness
