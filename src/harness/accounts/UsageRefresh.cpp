#include "harness/accounts/UsageRefresh.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "harness/accounts/ClaudeUsage.h"
#include "harness/accounts/LimitTexts.h"
#include "harness/accounts/UsageStore.h"
#include "platform/AgentPrograms.h"
#include "platform/ChildOutput.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"
#include "records/CodexUsage.h"
#include "records/WorkingAgent.h"
#include "workspace/WorkspaceScripts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>

namespace lumo::harness {

namespace {

constexpr auto kProbePoll = std::chrono::milliseconds(50);
// How long the output is still read once the program has ended.
constexpr auto kProbeReadOut = std::chrono::seconds(2);
constexpr std::size_t kReportCut = 140;

using records::HarnessId;

std::string no_answer() {
  return fmt::format("no answer within {} s", kUsageProbeLimit.count());
}

// Ends the program and everything it started, and reaps it.
void end_probe(const UsageRefreshRun& run, platform::ChildProcess& child) {
  run.children.stop_child_group(child.pid());
  (void)child.kill();  // it may have ended already; the wait reaps it
  (void)child.wait();  // reaping only: how it ended is not needed
}

// The reading has a thread of its own, so a program that never closes its output can't hold the
// caller; it is woken and waited for as the probe returns.
Error no_reader(const Error& error) {
  return error.with_message(fmt::format("couldn't start a reader ({})", error.message()));
}

std::string cut_chars(std::string_view text, std::size_t count) {
  return std::string(base::first_scalars(text, count));
}

Result<records::Usage> probe_claude(const UsageRefreshRun& run, const std::filesystem::path& folder,
                                    const platform::EnvPairs& env, const records::Account& account,
                                    std::uint64_t started_ms) {
  auto program = platform::find_on_path_dirs({"claude"}, run.programs);
  if (!program) return Error("Claude Code isn't installed", base::ErrorKind::NotInstalled);
  platform::ProcCommand command = workspace::claude_code_command(program->string(), run.programs);
  command.args({"-p", "/usage", "--no-session-persistence", "--output-format", "json"})
      .set_cwd(folder)
      .envs(env)
      .set_stdin(platform::Stdio::Null)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Null);
  auto started = platform::spawn_in_job(command, run.children, run.log);
  if (!started)
    return started.error().with_message(fmt::format("couldn't start it ({})", started.error().message()));
  platform::ChildProcess& child = *started;
  if (!child.stdout_pipe().is_open()) {
    end_probe(run, child);
    return Error("no output");
  }

  auto output = std::make_shared<base::Channel<std::string>>(1);
  auto reader = platform::OutputReader::read_whole("lumo-usage-read", std::move(child.stdout_pipe()), output, run.log);
  if (!reader) {
    end_probe(run, child);
    return no_reader(reader.error());
  }

  const base::MonoTime began = run.clock.mono_now();
  while (true) {
    auto status = child.try_wait();
    if (status && *status) break;
    if (!status || run.clock.mono_now() - began >= kUsageProbeLimit) {
      end_probe(run, child);
      return Error(no_answer());
    }
    run.clock.sleep_for(kProbePoll);
  }
  std::string bytes = output->recv_until(run.clock, run.clock.mono_now() + kProbeReadOut).value_or(std::string());

  auto answer = base::parse_json(base::trim(base::to_valid_utf8(bytes)));
  if (!answer || !answer->is_object()) return Error("Claude Code gave no answer");
  const std::string* result = base::string_member(*answer, "result");
  const std::string report = result ? *result : std::string();
  if (auto is_error = answer->find("is_error"); is_error != answer->end() && *is_error == true) {
    if (looks_like_login_needed(report)) return Error("not logged in");
    if (report.empty()) return Error("Claude Code reported an error");
    return Error(cut_chars(base::first_line(report), kReportCut));
  }
  records::Usage fresh = TRY(parse_claude_usage_text(report, run.clock.now_unix_ms(), run.offset_at));
  std::optional<records::Usage> cached;
  if (auto config = read_claude_config_json(run.files.data, account)) cached = read_claude_cached_usage(*config);
  return merge_claude_usage_cache(fresh, cached, started_ms);
}

std::int64_t signed_minutes(const nlohmann::ordered_json& window, std::string_view key) {
  auto found = window.find(key);
  if (found == window.end()) return 0;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                       : static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return 0;
}

Result<records::Usage> codex_reading(const nlohmann::ordered_json& answer, std::uint64_t at) {
  const nlohmann::ordered_json* limits = nullptr;
  if (answer.is_object()) {
    auto found = answer.find("rateLimits");
    if (found != answer.end() && found->is_object()) limits = &*found;
  }
  records::Usage usage;
  usage.at = at;
  usage.source = "refresh";
  bool placed = false;
  for (const bool primary : {true, false}) {
    if (!limits) break;
    auto window = limits->find(primary ? "primary" : "secondary");
    if (window == limits->end() || !window->is_object()) continue;
    auto used = window->find("usedPercent");
    if (used == window->end() || !used->is_number()) continue;
    records::Window placed_window{used->get<double>(), std::nullopt};
    if (auto resets = window->find("resetsAt"); resets != window->end() && resets->is_number_unsigned()) {
      const auto seconds = resets->get<std::uint64_t>();
      if (seconds > 0 && seconds <= std::numeric_limits<std::uint64_t>::max() / 1000)
        placed_window.resets_at = seconds * 1000;
    }
    usage.*records::codex_window_slot(primary, signed_minutes(*window, "windowDurationMins")) = placed_window;
    placed = true;
  }
  if (!placed) return Error("Codex reported no plan limits for this login");
  return usage;
}

Result<records::Usage> probe_codex(const UsageRefreshRun& run, const std::filesystem::path& folder,
                                   const platform::EnvPairs& env) {
  auto program = platform::find_on_path_dirs({"codex"}, run.programs);
  if (!program) return Error("Codex isn't installed", base::ErrorKind::NotInstalled);
  platform::ProcCommand command = platform::proc_command(program->string(), run.programs);
  command.arg("app-server")
      .set_cwd(folder)
      .envs(env)
      .set_stdin(platform::Stdio::Pipe)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Null);
  auto started = platform::spawn_in_job(command, run.children, run.log);
  if (!started)
    return started.error().with_message(fmt::format("couldn't start Codex ({})", started.error().message()));
  platform::ChildProcess& child = *started;
  if (!child.stdout_pipe().is_open()) {
    end_probe(run, child);
    return Error("no output");
  }
  if (!child.stdin_pipe().is_open()) {
    end_probe(run, child);
    return Error("no input");
  }

  auto lines = std::make_shared<platform::LineChannel>();
  auto reader = platform::OutputReader::forward_lines("lumo-usage-lines", std::move(child.stdout_pipe()), lines,
                                                      run.log);
  if (!reader) {
    end_probe(run, child);
    return no_reader(reader.error());
  }

  const base::MonoTime deadline = run.clock.mono_now() + kUsageProbeLimit;
  auto exchange = [&]() -> Result<nlohmann::ordered_json> {
    nlohmann::ordered_json client_info = nlohmann::ordered_json::object();
    client_info["name"] = "lumo";
    client_info["title"] = "LUMO";
    client_info["version"] = run.app_version;
    nlohmann::ordered_json initialize = nlohmann::ordered_json::object();
    initialize["id"] = 1;
    initialize["method"] = "initialize";
    initialize["params"] = nlohmann::ordered_json::object({{"clientInfo", client_info}});
    TRY(write_codex_line(child.stdin_pipe(), initialize));
    TRY(await_codex_reply(deadline, *lines, 1, run.clock));
    return request_codex_rate_limits(child.stdin_pipe(), deadline, *lines, run.clock);
  };
  auto answer = exchange();
  // The server is wanted for this one exchange only; nobody reads its lines any more.
  lines->close();
  end_probe(run, child);
  if (!answer) return answer.error();
  return codex_reading(*answer, run.clock.now_unix_ms());
}

}  // namespace

Result<void> write_codex_line(platform::File& input, const nlohmann::ordered_json& value) {
  std::string line = base::compact_json(value);
  line += '\n';
  if (auto written = input.write_all(line, "Codex's input"); !written)
    return written.error().with_message(fmt::format("Codex closed ({})", written.error().message()));
  return {};
}

std::optional<nlohmann::ordered_json> next_codex_reply(base::MonoTime deadline, platform::LineChannel& lines,
                                                       std::uint64_t id, base::Clock& clock) {
  while (true) {
    auto line = lines.recv_until(clock, deadline);
    if (!line) return std::nullopt;
    auto message = base::parse_json(*line);
    if (!message || !message->is_object()) continue;
    auto found_id = message->find("id");
    if (found_id != message->end() && found_id->is_number_unsigned() && found_id->get<std::uint64_t>() == id)
      return std::move(*message);
  }
}

Result<nlohmann::ordered_json> await_codex_reply(base::MonoTime deadline, platform::LineChannel& lines,
                                                 std::uint64_t id, base::Clock& clock) {
  auto message = next_codex_reply(deadline, lines, id, clock);
  if (!message) return Error(no_answer());
  if (auto error = message->find("error"); error != message->end()) {
    const std::string* text = error->is_object() ? base::string_member(*error, "message") : nullptr;
    if (!text) return Error("Codex reported an error");
    if (looks_like_login_needed(*text)) return Error("not logged in");
    return Error(cut_chars(*text, kReportCut));
  }
  auto result = message->find("result");
  if (result == message->end()) return nlohmann::ordered_json();
  return *result;
}

Result<nlohmann::ordered_json> request_codex_rate_limits(platform::File& input, base::MonoTime deadline,
                                                         platform::LineChannel& lines, base::Clock& clock) {
  TRY(write_codex_line(input, nlohmann::ordered_json::object({{"method", "initialized"}})));
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["id"] = 2;
  request["method"] = "account/rateLimits/read";
  request["params"] = nlohmann::ordered_json::object();
  TRY(write_codex_line(input, request));
  return await_codex_reply(deadline, lines, 2, clock);
}

Result<records::Usage> refresh_account_usage(const UsageRefreshRun& run, HarnessId agent, std::string_view account) {
  const platform::DataFolder& data = run.files.data;
  const std::string name = records::agent_display_name(records::harness_id_text(agent));
  if (run.needs.agent_update_running(agent)) {
    if (auto known = read_account_usage(run.files, agent, account)) return *known;
    records::UsageMap stored = load_usage_file(data);
    if (auto found = stored.find(records::usage_key(records::harness_id_text(agent), account)); found != stored.end())
      return found->second;
    return Error(fmt::format("{} is updating in the background. Try again in a moment.", name));
  }
  if (agent == HarnessId::Claude || agent == HarnessId::Codex) {
    if (!platform::find_on_path_dirs({std::string(records::harness_id_text(agent))}, run.programs))
      return Error(fmt::format("{} isn't installed", name), base::ErrorKind::NotInstalled);
  }
  std::optional<records::Account> found;
  for (auto& candidate : run.files.accounts.harness_accounts(agent)) {
    if (candidate.name == account) {
      found = std::move(candidate);
      break;
    }
  }
  if (!found) return Error("no such account");
  if (found->kind == "api") return Error("API connections have no plan limits");
  const platform::EnvPairs env = run.files.accounts.account_agent_env(records::harness_id_text(agent), account);
  auto root = data.root();
  if (!root) return Error("no home folder");
  const std::filesystem::path folder = *root / "usage-check";
  TRY(platform::create_dirs(folder, platform::DirAccess::Private));
  const std::uint64_t started_ms = run.clock.now_unix_ms();

  Result<records::Usage> reading = Error("this agent doesn't report its usage");
  if (agent == HarnessId::Claude) reading = probe_claude(run, folder, env, *found, started_ms);
  else if (agent == HarnessId::Codex) reading = probe_codex(run, folder, env);
  if (!reading) return reading;

  store_usage(data, agent, account, *reading);
  if (found->state == "limited" && usage_has_room(*reading)) run.needs.clear_account_limit(agent, account);
  return reading;
}

}  // namespace lumo::harness
