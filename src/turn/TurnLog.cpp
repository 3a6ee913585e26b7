#include "turn/TurnLog.h"

#include "base/Text.h"
#include "store/ReplyMarkers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

bool tool_status_final(std::string_view status) {
  return status == "completed" || status == "failed" || status == "error" || status == "cancelled" ||
         status == "stopped";
}

static Json sub_object(const SubInfo& sub) {
  Json value = Json::object();
  value["start"] = sub.start;
  if (!sub.type.empty()) value["type"] = sub.type;
  if (!sub.task.empty()) value["task"] = sub.task;
  if (sub.end) value["end"] = *sub.end;
  return value;
}

// The tool call's session event, with the transcript's "secs" after "output" when given.
static Json tool_object(const ToolItem& tool, std::optional<std::uint64_t> secs) {
  Json event = Json::object();
  event["kind"] = "tool";
  event["id"] = tool.id;
  event["text"] = tool.title;
  event["tool_kind"] = tool.tool_kind;
  event["status"] = tool.status;
  event["output"] = base::truncate_ellipsis(tool.output, kToolOutputLimit);
  if (secs) event["secs"] = *secs;
  if (tool.parent) event["parent"] = *tool.parent;
  if (tool.sub) event["sub"] = sub_object(*tool.sub);
  return event;
}

Json tool_item_event(const ToolItem& tool) {
  return tool_object(tool, std::nullopt);
}

static ToolItem* find_tool(TurnLog& log, std::string_view id) {
  for (TurnItem& item : log.items)
    if (auto* tool = std::get_if<ToolItem>(&item); tool && tool->id == id) return tool;
  return nullptr;
}

Json merge_tool_update(TurnLog& log, std::optional<std::string_view> parent, std::string_view id,
                       std::string_view title, std::string_view tool_kind, std::string_view status,
                       std::string_view output, std::uint64_t now_ms) {
  if (log.hidden_tools.contains(id)) return nullptr;
  // The calls of a subagent that has already ended are no longer shown.
  if (parent) {
    if (ToolItem* owner = find_tool(log, *parent); owner && owner->sub && owner->sub->end) return nullptr;
  }
  if (status == "dropped") {
    std::erase_if(log.items, [&](const TurnItem& item) {
      const auto* tool = std::get_if<ToolItem>(&item);
      return tool && tool->id == id;
    });
    Json event = Json::object();
    event["kind"] = "tool";
    event["id"] = std::string(id);
    event["status"] = "dropped";
    return event;
  }
  ToolItem* tool = find_tool(log, id);
  if (!tool) {
    ToolItem created;
    created.id = std::string(id);
    created.started_ms = now_ms;
    if (parent) created.parent = std::string(*parent);
    log.items.emplace_back(std::move(created));
    tool = &std::get<ToolItem>(log.items.back());
  }
  // An update carries what changed; empty members keep what the call had.
  if (!title.empty()) tool->title = std::string(title);
  if (!tool_kind.empty()) tool->tool_kind = std::string(tool_kind);
  if (!status.empty()) tool->status = std::string(status);
  if (!output.empty()) tool->output = std::string(output);
  if (tool_status_final(tool->status) && tool->running) {
    tool->running = false;
    tool->ended_ms = now_ms;
  }
  return tool_item_event(*tool);
}

static std::uint64_t rounded_secs(std::uint64_t from_ms, std::uint64_t to_ms) {
  if (to_ms <= from_ms) return 0;
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(to_ms - from_ms) / 1000.0));
}

Json said_entry(const SaidItem& said) {
  Json entry = Json::object();
  entry["kind"] = said.speaker;
  entry["text"] = said.text;
  entry["said"] = true;
  entry["spoke_at"] = said.at_ms;
  entry["said_id"] = said.id;
  if (said.speaker == "user") entry["steer"] = true;
  return entry;
}

// The item's transcript entry as turn_item_entry gives it, as a plain value the turn's end can
// move into its list.
static std::optional<Json> turn_item_json(const TurnItem& item, bool announce, const std::optional<TaskSummary>& summary) {
  Json entry = Json::object();
  if (const auto* text = std::get_if<TextItem>(&item)) {
    if (!announce) return std::nullopt;
    std::string cleaned(base::trim(store::parse_reply_markers(text->text).text));
    entry["kind"] = "agent";
    if (!cleaned.empty()) entry["text"] = std::move(cleaned);
  } else if (const auto* thought = std::get_if<ThoughtItem>(&item)) {
    entry["kind"] = "thought";
    entry["text"] = base::truncate_ellipsis(thought->text, kToolOutputLimit);
    entry["secs"] = std::max<std::uint64_t>(1, rounded_secs(thought->started_ms, thought->last_ms));
  } else if (const auto* tool = std::get_if<ToolItem>(&item)) {
    entry = tool_object(*tool, tool->ended_ms == 0 ? 0 : rounded_secs(tool->started_ms, tool->ended_ms));
  } else if (const auto* permission = std::get_if<PermissionItem>(&item)) {
    entry["kind"] = "permission";
    entry["text"] = permission->title;
    entry["decision"] = permission->decision;
  } else if (std::holds_alternative<TaskMarkItem>(item)) {
    if (!summary) return std::nullopt;
    entry["kind"] = "plan";
    entry["done"] = summary->done;
    entry["total"] = summary->total;
    entry["text"] = summary->current;
  } else if (const auto* user = std::get_if<UserItem>(&item)) {
    entry["kind"] = "user";
    entry["text"] = user->text;
    entry["steer"] = true;
  } else if (const auto* sub_text = std::get_if<SubTextItem>(&item)) {
    std::string text(base::trim(sub_text->text));
    if (text.empty()) return std::nullopt;
    entry["kind"] = "agent";
    entry["parent"] = sub_text->parent;
    entry["text"] = base::truncate_ellipsis(text, kToolOutputLimit);
  } else if (const auto* said = std::get_if<SaidItem>(&item)) {
    entry = said_entry(*said);
  }
  return entry;
}

std::optional<records::JsonValue> turn_item_entry(const TurnItem& item, bool announce,
                                                  const std::optional<TaskSummary>& summary) {
  std::optional<Json> entry = turn_item_json(item, announce, summary);
  if (!entry) return std::nullopt;
  return records::JsonValue(std::move(*entry));
}

std::vector<Json> finish_turn_log(TurnLog& log, bool announce, const std::optional<TaskSummary>& summary) {
  std::string reply;
  for (const TurnItem& item : log.items) {
    const auto* text = std::get_if<TextItem>(&item);
    if (!text || base::trim(text->text).empty()) continue;
    if (!reply.empty()) reply += "\n\n";
    reply += base::trim(text->text);
  }
  log.reply_text = std::move(reply);
  const bool has_mark = std::any_of(log.items.begin(), log.items.end(),
                                    [](const TurnItem& item) { return std::holds_alternative<TaskMarkItem>(item); });
  if (summary && !has_mark) {
    auto at = log.items.end();
    if (!log.items.empty() && std::holds_alternative<TextItem>(log.items.back())) --at;
    log.items.insert(at, TaskMarkItem{});
  }
  std::vector<Json> entries;
  for (const TurnItem& item : log.items) {
    std::optional<Json> entry = turn_item_json(item, announce, summary);
    if (!entry) continue;
    const Json& value = *entry;
    if (value.value("kind", "") == "agent" && !value.contains("text")) continue;  // an empty reply
    if (value.value("kind", "") == "agent" && !value.value("said", false)) log.unsaid_reply = true;
    entries.push_back(std::move(*entry));
  }
  log.finished = true;
  return entries;
}

void insert_before_trailing_reply(TurnLog& log, TurnItem item) {
  auto at = log.items.end();
  if (!log.items.empty() &&
      (std::holds_alternative<TextItem>(log.items.back()) || std::holds_alternative<ThoughtItem>(log.items.back())))
    --at;
  log.items.insert(at, std::move(item));
}

}  // namespace lumo::turn
