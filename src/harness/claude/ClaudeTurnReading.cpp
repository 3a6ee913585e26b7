// The reading loop of a Claude Code turn: lines from the process's channel become items for the
// event sink, and the turn takes from them its background tasks, plan usage, the model named at
// start-up (and the alias cache), the slash commands, the context figures and compactions, and
// the result objects; the final result closes the input or parks the process.
#include "harness/claude/ClaudeTurn.h"

#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/claude/ClaudeInputLines.h"
#include "harness/claude/detail/ClaudeReading.h"
#include "platform/AtomicWrite.h"
#include "platform/TurnRegistry.h"
#include "records/AgentCaches.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace lumo::harness {

using Json = nlohmann::ordered_json;

namespace detail {

const Json* model_usage_for(const Json& model_usage, const std::optional<std::string>& model) {
  if (!model_usage.is_object() || model_usage.empty()) return nullptr;
  if (model) {
    for (auto it = model_usage.begin(); it != model_usage.end(); ++it) {
      const std::string& key = it.key();
      const std::string_view cut = std::string_view(key).substr(0, key.find('['));
      if (cut == *model || key.starts_with(*model)) return &it.value();
    }
  }
  const Json* best = nullptr;
  std::uint64_t most = 0;
  for (auto it = model_usage.begin(); it != model_usage.end(); ++it) {
    const std::uint64_t tokens = base::unsigned_member(it.value(), "inputTokens").value_or(0) +
                                 base::unsigned_member(it.value(), "cacheReadInputTokens").value_or(0);
    if (!best || tokens >= most) {
      best = &it.value();
      most = tokens;
    }
  }
  return best;
}

}  // namespace detail

namespace {

std::vector<records::Cmd> commands_of(const Json& list) {
  std::vector<records::Cmd> commands;
  for (const Json& element : list) {
    records::Cmd cmd{base::string_or_empty(element, "name"),
                     base::string_or_empty(element, "description"),
                     base::string_or_empty(element, "argumentHint"),
                     false,
                     {}};
    const Json& builtin = base::member_or_null(element, "builtin");
    cmd.builtin = builtin.is_boolean() && builtin.get<bool>();
    const Json& aliases = base::member_or_null(element, "aliases");
    if (aliases.is_array())
      for (const Json& alias : aliases)
        if (alias.is_string()) cmd.aliases.push_back(alias.get<std::string>());
    commands.push_back(std::move(cmd));
  }
  return commands;
}

}  // namespace

void ClaudeDriver::note_reported_model(const TurnSpec& spec, const std::string& model) {
  {
    std::lock_guard guard(m_models_mutex);
    m_reported_models[spec.sid] = model;
  }
  const std::string setting = spec.model.value_or("");
  if (!records::claude_model_alias(setting)) return;
  const std::optional<std::filesystem::path> cache = m_data.subfolder("cache");
  if (!cache) return;
  const std::filesystem::path path = *cache / "claude-resolved.json";
  records::ClaudeResolved resolved;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto parsed = records::parse_claude_resolved_json(text)) resolved = std::move(*parsed);
  }
  const std::string version = m_neighbours.program.cli_version().value_or("");
  const auto before = resolved;
  if (!records::record_claude_resolved(resolved, spec.account, setting, version, model)) return;
  if (resolved == before) return;
  // A cache: resolved again at the next turn.
  (void)platform::write_file_atomic(path, records::write_claude_resolved_json(resolved),
                                    platform::WriteAccess::Private, platform::Durability::Buffered, m_clock, m_log);
}

void ClaudeDriver::read_turn(const std::shared_ptr<KeptClaudeProcess>& process, const TurnSpec& spec,
                             Reading& reading, const ClaudeEventSink& sink, bool& parked) {
  const ClaudeEventReports reports{m_log, m_analytics,
                                   [this](std::string_view text) { return m_neighbours.records.classify_error(text); }};
  while (true) {
    std::optional<ClaudeLine> next = process->next_line();
    if (!next || next->end) return;
    const std::string_view line = next->text;
    if (base::is_blank(line)) continue;
    m_neighbours.accounts.note_rate_limit(spec.account, line);

    // Read as JSON lines are: an agent's odd text costs its own characters, not the line.
    auto parsed = base::parse_json_line(line);
    Json value = parsed ? std::move(*parsed) : Json();
    std::vector<records::AcpEvent> extra;
    const std::string type = base::string_or_empty(value, "type");
    const std::string subtype = base::string_or_empty(value, "subtype");
    if (type == "system" && subtype == "background_tasks_changed" && base::member_or_null(value, "tasks").is_array()) {
      std::vector<BackgroundTask> tasks;
      for (const Json& task : base::member_or_null(value, "tasks"))
        tasks.push_back({base::string_or_empty(task, "task_id"), base::string_or_empty(task, "description")});
      m_turns.running_turn_set_state(spec.sid, !tasks.empty());
      process->set_background_tasks(std::move(tasks));
    } else if (type == "system" && subtype == "init") {
      const std::string model = base::string_or_empty(value, "model");
      if (!model.empty()) note_reported_model(spec, model);
    } else if (type == "control_response") {
      const Json& response = base::member_or_null(value, "response");
      if (base::string_or_empty(response, "request_id") == "lumo-cmds") {
        const Json& commands = base::member_or_null(base::member_or_null(response, "response"), "commands");
        if (commands.is_array()) extra.emplace_back(records::AcpCommands{commands_of(commands)});
      }
    } else if (type == "assistant" && base::member_or_null(value, "parent_tool_use_id").is_null()) {
      const Json& message = base::member_or_null(value, "message");
      const Json& usage = base::member_or_null(message, "usage");
      if (usage.is_object()) {
        reading.context_used = base::unsigned_member(usage, "input_tokens").value_or(0) +
                               base::unsigned_member(usage, "cache_read_input_tokens").value_or(0) +
                               base::unsigned_member(usage, "cache_creation_input_tokens").value_or(0);
        reading.usage_seen = true;
        if (const std::string* model = base::string_member(message, "model")) reading.last_model = *model;
      }
    } else if (type == "result" && reading.usage_seen) {
      if (const Json* entry = detail::model_usage_for(base::member_or_null(value, "modelUsage"), reading.last_model)) {
        const std::uint64_t window = base::unsigned_member(*entry, "contextWindow").value_or(0);
        if (window != 0) extra.emplace_back(records::AcpContext{reading.context_used, window, std::nullopt});
      }
    } else if (type == "system" && subtype == "status" &&
               base::string_or_empty(value, "compact_result") == "failed") {
      const std::string words = base::string_or_empty(value, "compact_error");
      reading.compact_error = base::is_blank(words) ? std::string("the agent gave no details") : words;
    } else if (type == "system" && subtype == "compact_boundary" &&
               base::member_or_null(value, "compact_metadata").is_object()) {
      const Json& meta = base::member_or_null(value, "compact_metadata");
      extra.emplace_back(records::AcpCompacted{base::unsigned_member(meta, "pre_tokens").value_or(0),
                                               base::unsigned_member(meta, "post_tokens").value_or(0)});
    }

    // The failed compaction's words, which Claude Code adds as a reply of its own making, are the
    // turn's failure: no reply to show a second time.
    if (reading.compact_request && reading.compact_error && type == "assistant" &&
        base::string_or_empty(base::member_or_null(value, "message"), "model") == "<synthetic>")
      continue;
    ClaudeLineOutcome outcome = claude_value_events(std::move(value), reading.events, reports);
    for (records::AcpEvent& event : extra) outcome.events.push_back(std::move(event));
    const auto deliver = [&] {
      for (const records::AcpEvent& event : outcome.events) {
        if (auto* text = std::get_if<records::AcpText>(&event); text && !base::is_blank(text->text))
          reading.text_streamed = true;
        if (sink) sink(event);
      }
    };
    if (!outcome.result) {
      deliver();
      continue;
    }
    reading.results.push_back(*outcome.result);
    reading.last_result = std::move(*outcome.result);
    if (base::unsigned_member(*reading.last_result, "queued_turn_count").value_or(0) > 0) {
      // A message steered into a turn that is being stopped still waits in Claude Code when the
      // interrupt's result comes, and would run next as a turn of its own: the stop is for it too.
      if (m_turns.running_turn_stop_requested(spec.sid))
        // best effort: should the line not go, the stop's own Ctrl-C ends the process later
        (void)process->stdin_pipe->write_line(claude_interrupt_line());
      deliver();
      continue;
    }
    // The final result: what follows the agent's work may begin while its process ends.
    if (process->alive() && process->has_background_tasks()) {
      deliver();
      if (spec.on_result) spec.on_result();
      m_turns.running_turn_set_control(spec.sid, {});
      m_turns.running_turn_set_interrupt(spec.sid, {});
      parked = true;
      return;
    }
    // Its handles go first, so that nothing steers a process whose input is about to close.
    m_turns.running_turn_set_control(spec.sid, {});
    m_turns.running_turn_set_interrupt(spec.sid, {});
    // Claude Code exits once its input closes: closed before the result's items are recorded (the
    // transcript, the chat's record, the windows' events), its exit runs beside that work instead
    // of after it, and what follows the agent's work (the turn's diff) begins at once too.
    process->stdin_pipe->close();
    if (spec.on_result) spec.on_result();
    deliver();
  }
}

}  // namespace lumo::harness
