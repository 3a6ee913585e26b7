/*
 * Keeps the record of a running turn and turns it into transcript entries. While the agent works,
 * tool updates are merged into one item per call id, and the same step writes the event for the
 * windows. At the end finish_turn_log joins the reply, places the task mark and passes the items
 * in order through turn_item_entry, which may yield nothing for an item. Events and entries share
 * the same writers, so a tool call or spoken line has one JSON form in both. Nothing here locks:
 * the caller holds the log's mutex throughout.
 */
#include "turn/TurnLog.h"

#include "base/JsonWriter.h"
#include "base/Text.h"
#include "store/ReplyMarkers.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

// Exact, case-sensitive match. Any other status, the empty one included, leaves the call running.
bool tool_status_final(std::string_view status) {
  return status == "completed" || status == "failed" || status == "error" || status == "cancelled" ||
         status == "stopped";
}

namespace {

// One member: its name, then its value.
void put(base::JsonWriter& out, std::string_view name, std::string_view text) {
  out.key(name);
  out.string(text);
}
void put(base::JsonWriter& out, std::string_view name, std::uint64_t number) {
  out.key(name);
  out.number(number);
}
// A flag that is only ever written set.
void put_true(base::JsonWriter& out, std::string_view name) {
  out.key(name);
  out.boolean(true);
}

// A tool's output or a long text as its event and entry show it: cut to the limit, copied only
// when cut.
void put_cut(base::JsonWriter& out, std::string_view name, std::string_view text) {
  out.key(name);
  // size() counts bytes, so a text of exactly 20000 bytes still goes out whole.
  if (text.size() <= kToolOutputLimit)
    out.string(text);
  else
    out.string(base::truncate_ellipsis(text, kToolOutputLimit));
}

// "start" is written even when it is 0, while an empty type or task is left out. A missing "end"
// means the subagent is still running.
void write_sub(base::JsonWriter& out, const SubInfo& sub) {
  out.begin_object();
  put(out, "start", sub.start);
  if (!sub.type.empty()) put(out, "type", sub.type);
  if (!sub.task.empty()) put(out, "task", sub.task);
  if (sub.end) put(out, "end", *sub.end);
  out.end_object();
}

// The tool call's session event, with the transcript's "secs" after "output" when given.
void write_tool_object(base::JsonWriter& out, const ToolItem& tool, std::optional<std::uint64_t> secs) {
  out.begin_object();
  put(out, "kind", "tool");
  put(out, "id", tool.id);
  put(out, "text", tool.title);
  put(out, "tool_kind", tool.tool_kind);
  put(out, "status", tool.status);
  put_cut(out, "output", tool.output);
  if (secs) put(out, "secs", *secs);
  if (tool.parent) put(out, "parent", *tool.parent);
  if (tool.sub) {
    out.key("sub");
    write_sub(out, *tool.sub);
  }
  out.end_object();
}

// The pointer points into log.items, so any insert or erase there can leave it dangling. Look the
// call up again after changing the list.
ToolItem* find_tool(TurnLog& log, std::string_view id) {
  for (TurnItem& item : log.items)
    if (auto* tool = std::get_if<ToolItem>(&item); tool && tool->id == id) return tool;
  return nullptr;
}

// Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. The first check also keeps
// the unsigned subtraction from wrapping to a huge number when the end lies before the start.
std::uint64_t rounded_secs(std::uint64_t from_ms, std::uint64_t to_ms) {
  if (to_ms <= from_ms) return 0;
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(to_ms - from_ms) / 1000.0));
}

// "steer" marks a line spoken by the user. Other speakers' lines leave the key out instead of
// writing false.
void write_said(base::JsonWriter& out, const SaidItem& said) {
  out.begin_object();
  put(out, "kind", said.speaker);
  put(out, "text", said.text);
  put_true(out, "said");
  put(out, "spoke_at", said.at_ms);
  put(out, "said_id", said.id);
  if (said.speaker == "user") put_true(out, "steer");
  out.end_object();
}

// {"kind": <kind>, "text": <text>, then the caller's members and its closing brace.
void begin_entry(base::JsonWriter& out, std::string_view kind, std::string_view text) {
  out.begin_object();
  put(out, "kind", kind);
  put(out, "text", text);
}

}  // namespace

// Passes no seconds, so the event has no "secs" even for a call that has ended; the transcript
// entry adds it.
void tool_item_event(base::JsonWriter& out, const ToolItem& tool) {
  write_tool_object(out, tool, std::nullopt);
}

std::string cut_tool_output(std::string_view output) {
  return output.size() <= kToolOutputLimit ? std::string(output)
                                           : base::truncate_ellipsis(output, kToolOutputLimit);
}

// The checks run in a fixed order: hidden ids, ended subagents, "dropped", then create or update.
// When the result is false, nothing has been written to `event`, so the caller has no event to
// send.
bool merge_tool_update(TurnLog& log, std::optional<std::string_view> parent, std::string_view id,
                       std::string_view title, std::string_view tool_kind, std::string_view status,
                       std::string_view output, std::uint64_t now_ms, base::JsonWriter& event) {
  if (log.hidden_tools.contains(id)) return false;
  // The calls of a subagent that has already ended are no longer shown.
  if (parent) {
    // Hides the update only if the parent is in the log, started a subagent and that subagent has
    // an end. A parent the log doesn't know lets the update through.
    if (ToolItem* owner = find_tool(log, *parent); owner && owner->sub && owner->sub->end) return false;
  }
  if (status == "dropped") {
    std::erase_if(log.items, [&](const TurnItem& item) {
      const auto* tool = std::get_if<ToolItem>(&item);
      return tool && tool->id == id;
    });
    // The event goes out even if no item had this id, and it carries just the id and status, since
    // the call's other members are gone.
    event.begin_object();
    put(event, "kind", "tool");
    put(event, "id", id);
    put(event, "status", "dropped");
    event.end_object();
    return true;
  }
  ToolItem* tool = find_tool(log, id);
  if (!tool) {
    ToolItem created;
    created.id = std::string(id);
    created.started_ms = now_ms;
    // The parent is set at creation only; a later update that names another parent doesn't move
    // the call.
    if (parent) created.parent = std::string(*parent);
    log.items.emplace_back(std::move(created));
    // Taken after the item is in the list, because emplace_back may move the whole vector to new
    // memory.
    tool = &std::get<ToolItem>(log.items.back());
  }
  // An update carries what changed; empty members keep what the call had.
  if (!title.empty()) tool->title = std::string(title);
  if (!tool_kind.empty()) tool->tool_kind = std::string(tool_kind);
  if (!status.empty()) tool->status = std::string(status);
  // New output replaces the old text and isn't appended to it.
  if (!output.empty()) tool->output = cut_tool_output(output);
  // `running` makes the first final status the one that sets the end time. A call started at 1000
  // and completed at 3600 keeps ended_ms 3600 if "completed" comes again at 9000, so its entry
  // says 3 seconds.
  if (tool_status_final(tool->status) && tool->running) {
    tool->running = false;
    tool->ended_ms = now_ms;
  }
  tool_item_event(event, *tool);
  return true;
}

// Written by the same writer as the transcript entry and then parsed, so the two forms can't drift
// apart.
Json said_entry(const SaidItem& said) {
  base::JsonWriter out;
  write_said(out, said);
  return Json::parse(out.text());
}

// `kind` is a view of a literal or of the item's own speaker, so it stays valid as long as the
// item does.
std::optional<store::EntryText> turn_item_entry(const TurnItem& item, bool announce,
                                                const std::optional<TaskSummary>& summary) {
  // Each kind writes its whole object; the entry's kind decides whether it raises the chat's
  // last activity.
  base::JsonWriter out;
  std::string_view kind;
  std::optional<std::uint64_t> spoke_at;
  if (const auto* text = std::get_if<TextItem>(&item)) {
    if (!announce) return std::nullopt;
    // `reply` must stay a named string: `cleaned` is a view into it. A text that holds nothing but
    // markers and blanks ends up empty and gives no entry.
    const std::string reply = store::parse_reply_markers(text->text).text;
    const std::string_view cleaned = base::trim(reply);
    if (cleaned.empty()) return std::nullopt;
    kind = "agent";
    begin_entry(out, kind, cleaned);
    out.end_object();
  } else if (const auto* thought = std::get_if<ThoughtItem>(&item)) {
    kind = "thought";
    out.begin_object();
    put(out, "kind", kind);
    put_cut(out, "text", thought->text);
    // At least 1, so a thought of 400 ms, which rounds to 0, still shows a duration.
    put(out, "secs", std::max<std::uint64_t>(1, rounded_secs(thought->started_ms, thought->last_ms)));
    out.end_object();
  } else if (const auto* tool = std::get_if<ToolItem>(&item)) {
    kind = "tool";
    // A call that hadn't ended when the turn did gets "secs": 0; the key is still written.
    write_tool_object(out, *tool, tool->ended_ms == 0 ? 0 : rounded_secs(tool->started_ms, tool->ended_ms));
  } else if (const auto* permission = std::get_if<PermissionItem>(&item)) {
    kind = "permission";
    begin_entry(out, kind, permission->title);
    put(out, "decision", permission->decision);
    out.end_object();
  } else if (std::holds_alternative<TaskMarkItem>(item)) {
    // Without a summary there are no numbers to show. With one, each mark in the log shows the
    // same final counts, not those at the time it was placed.
    if (!summary) return std::nullopt;
    kind = "plan";
    out.begin_object();
    put(out, "kind", kind);
    put(out, "done", summary->done);
    put(out, "total", summary->total);
    put(out, "text", summary->current);
    out.end_object();
  } else if (const auto* user = std::get_if<UserItem>(&item)) {
    kind = "user";
    begin_entry(out, kind, user->text);
    put_true(out, "steer");
    out.end_object();
  } else if (const auto* sub_text = std::get_if<SubTextItem>(&item)) {
    const std::string_view text = base::trim(sub_text->text);
    if (text.empty()) return std::nullopt;
    kind = "agent";
    out.begin_object();
    put(out, "kind", kind);
    put(out, "parent", sub_text->parent);
    put_cut(out, "text", text);
    out.end_object();
  } else if (const auto* said = std::get_if<SaidItem>(&item)) {
    kind = said->speaker;
    spoke_at = said->at_ms;
    write_said(out, *said);
  } else if (const auto* entry = std::get_if<EntryItem>(&item)) {
    // The object was already written elsewhere and is copied as it stands. Its own kind decides
    // the activity, and no spoke_at is set.
    return store::EntryText{.object = entry->object, .activity = store::raises_activity(entry->kind)};
  }
  return store::EntryText{
      .object = out.take(), .activity = store::raises_activity(kind), .spoke_at = spoke_at};
}

std::vector<store::EntryText> finish_turn_log(TurnLog& log, bool announce,
                                              const std::optional<TaskSummary>& summary) {
  // Built from the raw texts, markers included, and without regard to `announce`, so reply_text is
  // filled even for a turn whose reply gets no entry.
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
  // A changed task list without a mark gets one just before the final reply: [tool, text] becomes
  // [tool, mark, text]. If the last item isn't a reply, the mark goes at the end. This must happen
  // before the loop below, which would otherwise miss it.
  if (summary && !has_mark) {
    auto at = log.items.end();
    if (!log.items.empty() && std::holds_alternative<TextItem>(log.items.back())) --at;
    log.items.insert(at, TaskMarkItem{});
  }
  std::vector<store::EntryText> entries;
  entries.reserve(log.items.size());
  for (const TurnItem& item : log.items) {
    std::optional<store::EntryText> entry = turn_item_entry(item, announce, summary);
    // Skipped before the flag is touched, so a blank or unannounced reply doesn't count as unsaid.
    if (!entry) continue;
    // An agent's reply or subagent text that the voice did not say.
    if (std::holds_alternative<TextItem>(item) || std::holds_alternative<SubTextItem>(item))
      log.unsaid_reply = true;
    entries.push_back(std::move(*entry));
  }
  log.finished = true;
  return entries;
}

// Steps over one item at most: with [thought, text] the new item lands between the two, and an
// empty log simply receives it.
void insert_before_trailing_reply(TurnLog& log, TurnItem item) {
  auto at = log.items.end();
  if (!log.items.empty() &&
      (std::holds_alternative<TextItem>(log.items.back()) || std::holds_alternative<ThoughtItem>(log.items.back())))
    --at;
  log.items.insert(at, std::move(item));
}

}  // namespace lumo::turn
