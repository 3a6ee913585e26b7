// The activity items an Agent Client Protocol turn becomes (text, reasoning, tools, plan, permissions,
// sub-agents, context, notices, retries), as the JSON objects the front end draws. Never read back.
#pragma once

#include "records/SlashCommands.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::records {

struct PlanItem {
  std::string content;
  std::string status;    // "pending", "in_progress" or "completed"
  std::string priority;  // "high", "medium" or "low"

  bool operator==(const PlanItem&) const = default;
};

// One struct per kind; `kind` is the first member of the written object.
struct AcpText {
  static constexpr std::string_view kind = "text";
  std::string text;
};
struct AcpThought {
  static constexpr std::string_view kind = "thought";
  std::string text;
};
struct AcpTool {
  static constexpr std::string_view kind = "tool";
  std::string id;
  std::string title;
  std::string tool_kind;
  std::string status;
  std::string output;
};
struct AcpPlan {
  static constexpr std::string_view kind = "plan";
  std::vector<PlanItem> items;
};
struct AcpPermission {
  static constexpr std::string_view kind = "permission";
  std::string title;
  std::string decision;
};
struct AcpDone {
  static constexpr std::string_view kind = "done";
};
struct AcpCommands {
  static constexpr std::string_view kind = "commands";
  std::vector<Cmd> list;
};
struct AcpContext {
  static constexpr std::string_view kind = "context";
  std::uint64_t used = 0;
  std::uint64_t size = 0;
  std::optional<double> cost;  // null when none, or not finite
};
struct AcpCompacted {
  static constexpr std::string_view kind = "compacted";
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};
struct AcpUser {
  static constexpr std::string_view kind = "user";
  std::string text;
};
struct AcpSub {
  static constexpr std::string_view kind = "sub";
  std::string id;
  std::string sub_type;
  std::string task;
  std::string status;
  std::string result;
  bool ended = false;
};
struct AcpSubStep {
  static constexpr std::string_view kind = "sub_step";
  std::string parent;  // the sub-agent's id
  std::string id;
  std::string title;
  std::string tool_kind;
  std::string status;
  std::string output;
};
struct AcpSubText {
  static constexpr std::string_view kind = "sub_text";
  std::string parent;
  std::string text;
};
struct AcpSession {
  static constexpr std::string_view kind = "session";
  std::string id;  // the agent's own session id
};
struct AcpNotice {
  static constexpr std::string_view kind = "notice";
  std::string text;
};
// The agent tries a model request again after it failed (Claude Code's API retries), and waits
// `delay_ms` before the try numbered `attempt` of at most `max`.
struct AcpRetry {
  static constexpr std::string_view kind = "retry";
  std::uint64_t attempt = 0;
  std::uint64_t max = 0;
  std::string error;                    // the agent's word for the failure ("overloaded", "server_error")
  std::optional<std::uint64_t> http_status;  // the model API's answer; none when it gave none
  std::uint64_t delay_ms = 0;
};

using AcpEvent =
    std::variant<AcpText, AcpThought, AcpTool, AcpPlan, AcpPermission, AcpDone, AcpCommands, AcpContext,
                 AcpCompacted, AcpUser, AcpSub, AcpSubStep, AcpSubText, AcpSession, AcpNotice, AcpRetry>;

// "kind" first, then every member of the kind, also when empty.
nlohmann::ordered_json acp_event_to_value(const AcpEvent& event);
// The same as compact JSON text, "kind" first; no item has an "at" or "seq" member.
std::string acp_event_text(const AcpEvent& event);
nlohmann::ordered_json plan_item_to_value(const PlanItem& item);

}  // namespace lumo::records
