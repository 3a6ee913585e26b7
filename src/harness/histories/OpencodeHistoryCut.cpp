// OpenCode's side of a history cut: its server on a loopback port of its choosing in the chat's
// work folder (started for the call, or started ahead by the undo and handed over), lists the session's
// messages, forks the session before the message that opened the earliest undone turn, and the
// copy is checked to hold exactly the messages before it. The server is stopped before the call
// returns.
#include "harness/histories/AgentHistoryCut.h"

#include "base/JsonTree.h"
#include "base/QuitFlag.h"
#include "base/Text.h"
#include "base/Url.h"
#include "harness/histories/OpencodeServers.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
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
// What one request may take: curl's limit for the cut's requests, and the first limit of the polls
// while the server starts. A connection the server takes just as it starts listening is never
// answered, so a poll gives up early; each poll that ran into its limit doubles the next one's,
// so that a server that is merely slow (its first answer for a folder takes it half a second)
// still gets to answer.
constexpr std::chrono::milliseconds kRequestLimit{10'000};
constexpr std::chrono::milliseconds kFirstPollLimit{250};

struct ServerAddress {
  std::string base;  // "http://127.0.0.1:<port>"

  std::string session_url(std::string_view session_id, std::string_view rest = {}) const {
    return base + "/session/" + base::percent_encode_segment(session_id) + std::string(rest);
  }
};

Result<Json> list_messages(const HistoryCutContext& context, const ServerAddress& server, std::string_view session,
                           std::chrono::milliseconds limit = kRequestLimit) {
  return run_curl_json(context.programs, {"-s", "-f", server.session_url(session, "/message")}, limit);
}

// The message list once the server answers, polled while it starts.
Result<Json> await_message_list(const HistoryCutContext& context, const ServerAddress& server,
                                std::string_view session, base::MonoTime deadline) {
  base::Clock& clock = context.data.clock();
  std::chrono::milliseconds limit = kFirstPollLimit;
  while (true) {
    const base::MonoTime asked = clock.mono_now();
    auto listed = list_messages(context, server, session, limit);
    if (listed) return listed;
    if (clock.mono_now() >= deadline)
      return listed.error().with_message(
          fmt::format("OpenCode's server didn't answer ({})", listed.error().message()));
    // A quit doesn't wait out the server's limit: the turn waiting on the cut must end.
    if (base::quitting()) return Error("Lumo is quitting");
    if (clock.mono_now() - asked >= limit) {
      limit = std::min(limit * 2, kRequestLimit);
      continue;
    }
    clock.sleep_for(kServerPoll);
  }
}

// Steps from the message list to the copy, with the server running.
Result<std::optional<std::string>> cut_with_server(const HistoryCutContext& context, OpencodeServer& running,
                                                   std::string_view session, std::uint64_t cut_time) {
  base::Clock& clock = context.data.clock();
  const base::MonoTime deadline = clock.mono_now() + context.server_limit;
  auto base = opencode_server_base(running, clock, deadline, kServerPoll);
  if (!base)
    return base.error().with_message(
        fmt::format("OpenCode's server didn't answer ({})", base.error().message()));
  const ServerAddress server{std::move(*base)};
  const Json messages = TRY(await_message_list(context, server, session, deadline));
  if (!messages.is_array() || messages.empty()) return Error(std::string(kNotInHistory));
  std::optional<std::size_t> first_undone;
  for (std::size_t i = 0; i < messages.size() && !first_undone; ++i) {
    const std::string* role = base::string_member_at(messages[i], {"info", "role"});
    const Json* created = base::find_member_at(messages[i], {"info", "time", "created"});
    if (role && *role == "user" && created && created->is_number_unsigned() &&
        created->get<std::uint64_t>() >= cut_time)
      first_undone = i;
  }
  if (!first_undone) return Error(std::string(kNotInHistory));
  const std::string* message_id = base::string_member_at(messages[*first_undone], {"info", "id"});
  if (!message_id) return Error(std::string(kNotInHistory));
  const std::size_t kept = *first_undone;
  if (kept == 0) return std::optional<std::string>();

  const std::string body = base::compact_json(Json{{"messageID", *message_id}});
  const Json fork = TRY(run_curl_json(context.programs, {"-s", "-f", "-X", "POST", "-H",
                                                         "content-type: application/json", "-d", body,
                                                         server.session_url(session, "/fork")}));
  const std::string* copy = base::string_member(fork, "id");
  if (!copy) return Error("OpenCode's fork gave no id");
  const Json copied = TRY(list_messages(context, server, *copy));
  const std::size_t copied_count = copied.is_array() ? copied.size() : 0;
  if (copied_count == kept) return std::optional<std::string>(*copy);
  // Best effort: the fork failed either way.
  (void)run_curl_json(context.programs, {"-s", "-X", "DELETE", server.session_url(*copy)});
  return Error(fmt::format("OpenCode's fork kept {} messages, not {}", copied_count, kept));
}

}  // namespace

Result<std::optional<std::string>> cut_opencode_history(const HistoryCutContext& context, const fs::path& work_folder,
                                                        const platform::EnvPairs& env, std::string_view session_id,
                                                        std::uint64_t cut_time) {
  std::optional<OpencodeServer> server;
  if (context.opencode_servers) server = context.opencode_servers->take(work_folder, env);
  if (!server) server.emplace(TRY(start_opencode_server(context.programs, context.children, work_folder, env,
                                                        context.data.log())));
  auto result = cut_with_server(context, *server, session_id, cut_time);
  // The server lives for this call only: it and whatever it started end before the call returns.
  stop_opencode_server(context.children, *server);
  return result;
}

Result<Json> run_curl_json(const platform::ProgramContext& programs, const std::vector<std::string>& args) {
  return run_curl_json(programs, args, kRequestLimit);
}

Result<Json> run_curl_json(const platform::ProgramContext& programs, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
  platform::ProcCommand command = platform::proc_command("curl", programs);
  const std::string seconds = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000)
                                                        : fmt::format("{:.3f}", static_cast<double>(limit.count()) / 1000);
  command.args({"--max-time", seconds})
      .args(args)
      .set_stdin(platform::Stdio::Null);
  auto output = platform::command_output(command);
  if (!output) return output.error();
  if (!output->status.success()) return Error(fmt::format("HTTP request failed ({})", output->status.describe()));
  return base::parse_json(base::to_valid_utf8(output->out));
}

}  // namespace lumo::harness
