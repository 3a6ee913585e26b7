#include "harness/updates/AgentUpdate.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/updates/AgentUpdatePlan.h"
#include "harness/updates/UpdateRedaction.h"
#include "platform/AgentPrograms.h"
#include "platform/Analytics.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/ProgramContext.h"
#include "store/EventSink.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::harness {

namespace {

using records::HarnessId;

bool is_auto_updated(HarnessId agent) {
  return std::find(kAutoUpdatedAgents.begin(), kAutoUpdatedAgents.end(), agent) != kAutoUpdatedAgents.end();
}

// A failed update to this very version, recorded less than a day ago.
bool failed_recently(const nlohmann::ordered_json& state, HarnessId agent, std::string_view latest,
                     std::uint64_t now_ms) {
  auto it = state.find(std::string(records::harness_id_text(agent)));
  if (it == state.end() || !it->is_object()) return false;
  const nlohmann::ordered_json& record = *it;
  auto ok = record.find("ok");
  if (ok == record.end() || !ok->is_boolean() || ok->get<bool>()) return false;
  const std::string* to = base::string_member(record, "to");
  if (!to || *to != latest) return false;
  auto at = base::unsigned_member(record, "at");
  if (!at) return false;
  std::uint64_t age = now_ms > *at ? now_ms - *at : 0;
  return age < kFailedUpdateHoldMs;
}

std::string debug_version(const std::optional<std::string>& version) {
  return version ? fmt::format("Some(\"{}\")", *version) : std::string("None");
}

std::string one_line_command(std::string_view command_text) {
  return redact_secret_lines(command_text);
}

}  // namespace

std::optional<std::filesystem::path> start_agent_update_record(AgentUpdateContext& context, HarnessId agent,
                                                               std::string_view from, std::string_view to,
                                                               std::string_view how, std::string_view command_text) {
  auto marker = context.files.marker_path(agent);
  if (!marker) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(marker->parent_path(), ec);
  if (ec) return std::nullopt;
  std::uint64_t now = context.clock.now_unix_ms();
  if (auto log_path = context.files.log_path(agent)) {
    // A log that can't be written is no reason to hold the update back.
    (void)platform::write_file_atomic(*log_path, update_log_head(agent, from, to, now, command_text),
                                      platform::WriteAccess::Private, platform::Durability::Buffered, context.clock,
                                      context.log);
  }
  return write_update_marker(context.files, agent, std::string(from), std::string(to), std::string(how), now,
                             context.clock, context.log);
}

AgentUpdateOutcome update_agent(AgentUpdateContext& context, HarnessId agent, std::string_view latest,
                                const std::optional<std::vector<platform::RunningProgram>>& processes) {
  std::string_view id = records::harness_id_text(agent);
  auto program = context.hooks.find_harness_program(agent);
  if (!program) return AgentUpdateOutcome::skipped();

  auto state = read_agent_update_state(context.files, context.clock, context.log);
  if (failed_recently(state, agent, latest, context.clock.now_unix_ms())) return AgentUpdateOutcome::skipped();

  UpdateTarget target;
  target.agent = agent;
  target.program = *program;
  std::filesystem::path resolved = platform::resolve_agent_program(*program, context.programs);
  auto canonical = platform::canonical_path(resolved);
  target.real_path = canonical ? *canonical : *program;
  std::string real_text = base::to_valid_utf8(target.real_path.string());
  target.kind = platform::install_kind_of_path(real_text);
  if (agent == HarnessId::Claude && target.kind.kind == platform::InstallKind::Kind::Other &&
      is_claude_native_program(real_text, context.programs.home, platform::native_path_style()))
    target.kind = platform::InstallKind{.kind = platform::InstallKind::Kind::Installer};
  target.in_place = context.hooks.can_update_in_place(*program);
  target.latest = std::string(latest);
  target.home = context.programs.home;
  target.search_path = context.programs.search_path;

  if (!is_auto_updated(agent)) return AgentUpdateOutcome::skipped();
  if (extract_version_triple(latest) != std::optional<std::string>(latest)) return AgentUpdateOutcome::skipped();
  auto plan = plan_agent_update(target, context.style);
  if (!plan) return AgentUpdateOutcome::skipped();

  if (!processes) return AgentUpdateOutcome::busy_with(AgentUpdateBusy::agent(std::string(kCouldNotListPrograms)));
  // Before the version test, so an agent in use is busy even when it is current.
  if (auto in_use = find_program_in_use(*processes, plan->roots)) {
    context.log.line(fmt::format("[lumo] {}: not updated now \u2014 {} (pid {}) runs from its install", id,
                                 in_use->path, in_use->pid));
    return AgentUpdateOutcome::busy_with(AgentUpdateBusy::agent(in_use->path));
  }

  auto probed = context.hooks.harness_version_probe(agent, *program);
  std::optional<std::string> installed = probed ? extract_version_triple(*probed) : std::nullopt;
  if (!installed) return AgentUpdateOutcome::skipped();
  if (!version_is_older(*installed, latest)) return AgentUpdateOutcome::skipped();

  auto guard = context.updates.begin_agent_update(agent, plan->roots);
  if (!guard) {
    context.log.line(fmt::format("[lumo] {}: not updated now \u2014 {}", id, guard.error().debug_text()));
    return AgentUpdateOutcome::busy_with(guard.error());
  }
  guard->set_marker_path(
      start_agent_update_record(context, agent, *installed, latest, plan->how, plan->command_text));
  context.log.line(fmt::format("[lumo] {}: updating {} \u2192 {} ({}) \u2014 {}", id, *installed, latest, plan->how,
                               one_line_command(plan->command_text)));

  base::MonoTime started = context.clock.mono_now();
  UpdateRunResult run = run_update_command(agent, *installed, latest, plan->argv, plan->command_text,
                                           context.files.log_path(agent), context.clock, context.log,
                                           context.run_options);
  if (!run.started()) {
    context.log.line(fmt::format("[lumo] {}: the update didn't start ({}) \u2014 again next time", id,
                                 *run.start_error));
    guard->end();
    return AgentUpdateOutcome::skipped();
  }

  context.hooks.forget_claude_cli_version();
  auto probed_after = context.hooks.harness_version_probe(agent, *program);
  std::optional<std::string> now_version = probed_after ? extract_version_triple(*probed_after) : std::nullopt;
  bool ok = now_version && !version_is_older(*now_version, latest);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(context.clock.mono_now() - started);
  std::uint64_t ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  std::optional<std::string> summary = update_error_summary(run, ok);
  context.log.line(fmt::format("[lumo] {}: update {} in {} ms \u2014 now {}{}", id, ok ? "done" : "FAILED", ms,
                               debug_version(now_version), summary ? fmt::format(" ({})", *summary) : ""));

  AgentUpdateRecord record;
  record.from = *installed;
  record.to = std::string(latest);
  record.now = now_version;
  record.at = context.clock.now_unix_ms();
  record.ok = ok;
  record.how = plan->how;
  record.error = summary;
  record_agent_update(context.files, agent, record, context.clock, context.log);
  guard->end();

  nlohmann::ordered_json properties = {{"harness", id},           {"outcome", ok ? "done" : "failed"},
                                       {"how", plan->how},        {"from", *installed},
                                       {"to", std::string(latest)}, {"ms", ms}};
  context.analytics.track_event("agent_update", properties);
  context.hooks.recheck_after_update(agent);
  nlohmann::ordered_json payload = {{"harness", id}, {"ok", ok}, {"to", std::string(latest)}};
  context.events.broadcast("lumo://agent-updated", base::compact_json(payload));
  return AgentUpdateOutcome::done(ok);
}

}  // namespace lumo::harness
