/*
 * Asks an agent's adapter for its session options by running just two requests, "initialize" and
 * "session/new", over a short-lived connection. acp_probe_models finds the command and waits for
 * the first-start hold, then acp_probe_command does the exchange. Both requests share one deadline
 * and one waiting loop, which also watches for the app quitting. The connection has to be closed
 * before the runtime under it shuts down.
 */
#include "harness/acp/AcpProbe.h"

#include "base/JsonTree.h"
#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "harness/acp/detail/Connection.h"
#include "harness/acp/detail/LockedStart.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace lumo::harness::acp {

using detail::AcpError;
using Json = nlohmann::ordered_json;

namespace {

// The probe's handlers: updates are dropped, permission requests cancelled, anything else refused.
class ProbeHandlers final : public detail::Handlers {
 public:
  void on_notification(const std::string&, const Json&) override {}
  // Both branches reply, so the agent isn't left waiting for an answer that never comes.
  void on_request(const std::string& method, const Json&, Reply reply) override {
    if (method == "session/request_permission") {
      // The protocol nests the word: the result has an "outcome" object whose own "outcome" says
      // "cancelled".
      reply(Json{{"outcome", Json{{"outcome", "cancelled"}}}});
      return;
    }
    reply(std::unexpected(AcpError{detail::kMethodNotFound, "Method not found", Json(method)}));
  }
};

}  // namespace

Result<Json> acp_probe_command(const AcpServices& services, records::HarnessId harness,
                               const AcpCommand& command, std::string_view folder,
                               OpencodeFirstStarts::Hold first_start) {
  base::Runtime runtime(base::RuntimeOptions{.workers = 1, .blocking_max = 1}, services.log, services.clock);
  ProbeHandlers handlers;
  detail::AgentProcess process{services.programs.resolve_program(command.program), command.args, command.env};
  // Set once for the whole probe, restarts and their pauses included: if "initialize" takes 50 of
  // the 60 seconds, "session/new" has 10 left.
  base::MonoTime deadline = services.clock.mono_now() + kProbeLimit;
  Result<Json> result = Error("acp probe: no answer");
  {
    // Declared in an inner block so that it is gone before runtime.shutdown(). The process and the
    // handlers stand outside, since a restart uses them again.
    std::shared_ptr<detail::Connection> connection = detail::Connection::open(
        process, handlers,
        detail::Connection::Options{.clock = services.clock,
                                    .log = services.log,
                                    .runtime = runtime,
                                    .held_until_first_message = std::move(first_start)});
    bool quit = false;
    // Two layers of result: nothing means that time ran out or the app is quitting, while a value
    // may still hold the agent's error. Callers test the outer layer first.
    auto exchange = [&](std::string_view method, Json params) -> std::optional<detail::Answer> {
      auto call = connection->request(method, std::move(params));
      // Waits in slices of at most kQuitLook, so a quit is noticed long before the deadline. An
      // answer that is already there is taken even if the deadline has just passed.
      while (!call->done()) {
        const base::MonoTime now = services.clock.mono_now();
        // Kept outside the lambda so that timed_out can tell a quit from a timeout.
        quit = base::quitting();
        if (quit || now >= deadline) return std::nullopt;
        // Answered or not, the loop looks at the answer, the quit and the time again.
        (void)connection->wait([&] { return call->done(); }, std::min(deadline, now + base::kQuitLook));
      }
      return std::move(call->answer());
    };
    Json init = Json::object();
    init["protocolVersion"] = 1;
    // Offers no file or terminal access, in line with ProbeHandlers, which refuses such requests.
    init["clientCapabilities"] = Json{{"fs", Json{{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}};
    auto timed_out = [&quit] {
      return Error(quit ? std::string("acp probe: Lumo is quitting")
                        : fmt::format("acp probe: no answer in {} s", kProbeLimit.count()));
    };
    std::optional<detail::Answer> initialized;
    for (int start = 1;; ++start) {
      initialized = exchange("initialize", init);
      // The order matters: the first test guards the dereference, the second keeps error() to
      // failed answers. Only a locked database leads to another start, and `start` counts from 1,
      // so there are at most kLockedDatabaseStarts of them.
      if (!initialized || *initialized || start == detail::kLockedDatabaseStarts ||
          !detail::ended_on_a_locked_database(harness, *connection, initialized->error()))
        break;
      std::shared_ptr<detail::Connection> again = detail::start_again_after_a_pause(
          *connection, process, handlers, services, runtime, harness, command.env, nullptr);
      // Without a new connection the old one stays, and its error is what the probe reports below.
      if (!again) break;
      connection = std::move(again);
    }
    if (!initialized) {
      result = timed_out();
    } else if (!*initialized) {
      result = Error("acp probe: " + initialized->error().text());
    } else {
      Json params = Json::object();
      params["cwd"] = std::string(folder);
      params["mcpServers"] = Json::array();
      auto created = exchange("session/new", std::move(params));
      if (!created) {
        result = timed_out();
      } else if (!*created) {
        result = Error("acp probe: " + created->error().text());
      } else {
        // The first star opens the optional, the second the answer; both were tested above.
        const Json& answer = **created;
        auto options = answer.is_object() ? answer.find("configOptions") : answer.end();
        // An answer without the field is a success holding JSON null, not an error.
        result = answer.is_object() && options != answer.end() ? *options : Json(nullptr);
      }
    }
    connection->close();
  }
  runtime.shutdown();
  return result;
}

Result<Json> acp_probe_models(const AcpServices& services, const AcpLaunchFinder& finder, records::HarnessId harness,
                              std::string_view folder, const platform::EnvPairs& extra_env) {
  std::optional<AcpCommand> command = acp_agent_command(harness, finder);
  if (!command)
    return Error(fmt::format("{} is not installed (no ACP launcher found)", harness_display_name(harness)),
                 base::ErrorKind::NotInstalled);
  // Done before the hold is asked for, because hold_agent_start is given the full environment.
  command->env.insert(command->env.end(), extra_env.begin(), extra_env.end());
  // OpenCode's first start on its data folder goes alone.
  OpencodeFirstStarts::Hold first_start =
      hold_agent_start(services.first_starts, harness, command->env, [] { return base::quitting(); });
  // The wait for the hold is over by now, so it doesn't use up the probe's time limit.
  return acp_probe_command(services, harness, *command, folder, std::move(first_start));
}

}  // namespace lumo::harness::acp
