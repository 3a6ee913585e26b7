// Claude Code's stream-json output lines turned into the chat's activity items: the main agent's
// text, thinking and tool calls and their results, sub-agents in the foreground and background
// with their steps and reports, permission denials and retries of the model API. The lines the
// turn reads for itself (init, compaction, background tasks, control responses) give nothing here.
#pragma once

#include "base/Log.h"
#include "platform/Analytics.h"
#include "records/ActivityItem.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// The short analytics code of an agent's failure text ("" when it names none).
using AgentErrorClassifier = std::function<std::string(std::string_view text)>;

// Where the mapping reports what is no item: the API-retry log line and its analytics event
// (the retry is also an item, for the chat).
struct ClaudeEventReports {
  base::Logger& log;
  platform::Analytics& analytics;
  AgentErrorClassifier classify;  // may be empty: then every code is ""
};

// What one turn's mapping remembers between lines. Only the turn's reading thread touches it.
struct ClaudeEventState {
  std::string folder;                             // the turn's working folder, for tool titles
  std::set<std::string, std::less<>> subagents;   // tool-use ids that stand for a sub-agent
  std::map<std::string, std::string, std::less<>> task_tools;  // task id to tool-use id
  std::set<std::string, std::less<>> handbacks;   // SubagentHandback calls, never shown
  bool streamed = false;  // a text or thinking delta of the current message was shown
  // The main agent's text of one model message runs on in the next one (a reply to a message the
  // user sent into the running turn, say): a blank line parts them, as it parts a reply's segments.
  bool text_in_message = false;  // the current message showed text
  bool text_break = false;       // the next text starts a new message's
};

struct ClaudeLineOutcome {
  std::vector<records::AcpEvent> events;
  std::shared_ptr<nlohmann::ordered_json> result;  // the whole line, for a "result" line
};

// One output line, already parsed, as items. Never fails: a value that is not an object of a
// known type gives nothing.
ClaudeLineOutcome claude_value_events(nlohmann::ordered_json value, ClaudeEventState& state,
                                      const ClaudeEventReports& reports);

}  // namespace lumo::harness
