/*
 * Replays the lines of an append-only chat log onto a GeminiMeta, so that after each line the
 * struct describes the chat as it then stands. fold_gemini_record picks the raw text of the
 * members it needs, decides from them which kind of record the line is, and hands that text to the
 * helper that adds, patches, rewinds or replaces messages. settle_gemini_chat then derives the
 * count and the first user message anew. The state between lines lives in the GeminiMeta alone, so
 * lines must be folded in file order, and folding can go on from where earlier lines left it.
 */
#include "harness/histories/GeminiRecords.h"

#include "base/DateTime.h"
#include "base/JsonSkim.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "store/SessionLineSummaries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace lumo::harness {

using base::decode_json_string;
using base::json_is_object;
using base::json_is_string;
using base::SkimResult;
using records::GeminiMessage;
using records::GeminiMeta;

namespace {

// Passed when picking from text that the first pick in fold_gemini_record, made without this flag,
// has already gone through.
constexpr base::JsonTrust kGeminiChecked = base::JsonTrust::Checked;

std::optional<std::uint64_t> gemini_time(std::string_view value) {
  return decode_json_string(value).and_then(base::parse_iso_datetime_ms);
}

// A message that changes is appended again with its first time, so the latest time of any record
// is the chat's, not the time of the last one.
void raise_gemini_updated(GeminiMeta& chat, std::string_view time) {
  // A time that does not parse is ignored. With 2000 stored, a record of 1500 leaves 2000.
  if (const auto at = gemini_time(time)) chat.updated_ms = std::max(chat.updated_ms, *at);
}

// A user message's text, cut to the summary's limit; "" for other messages.
std::string gemini_user_text(std::string_view type, std::string_view content) {
  if (type != "user" || content.empty()) return "";
  const auto text = store::content_text_from_json(content);
  return text ? base::truncate_ellipsis(*text, store::kSummaryTextLimit) : std::string();
}

// Ids are unique in the list because put_gemini_message overwrites, so the first hit is the only
// one. The iterator must not be used after messages are added or erased.
std::vector<GeminiMessage>::iterator find_gemini_message(GeminiMeta& chat, std::string_view id) {
  return std::ranges::find(chat.messages, id, &GeminiMessage::id);
}

// Puts a message record in place: over the message of the same id, else at the end.
void put_gemini_message(GeminiMeta& chat, std::string_view record, GeminiBodies bodies) {
  std::array<std::string_view, 3> m{};  // id, type, content
  if (base::json_pick_members(record, {"id", "type", "content"}, m, kGeminiChecked) != SkimResult::Object) return;
  auto id = decode_json_string(m[0]);
  // Elements of a "messages" array arrive here without their id having been looked at; one without
  // a string id is skipped, since no later record could refer to it.
  if (!id) return;
  GeminiMessage message;
  message.id = std::move(*id);
  message.type = decode_json_string(m[1]).value_or(std::string());
  message.text = gemini_user_text(message.type, m[2]);
  // The record is a view into the caller's line, so keeping it takes a copy.
  if (bodies == GeminiBodies::Keep) message.record = std::string(base::trim(record));
  // Overwriting keeps the place: after records a, b and a again, the order is still a, b, with the
  // newer a.
  if (auto found = find_gemini_message(chat, message.id); found != chat.messages.end())
    *found = std::move(message);
  else
    chat.messages.push_back(std::move(message));
}

// Drops the found message too: with a, b, c, d, a rewind to c leaves a, b.
void rewind_gemini_to(GeminiMeta& chat, std::string_view id) {
  // An id that is not there drops everything, as Gemini CLI reads it.
  auto found = find_gemini_message(chat, id);
  if (found == chat.messages.end()) found = chat.messages.begin();
  chat.messages.erase(found, chat.messages.end());
}

// One change of a "$patch": new content for the message of its "id".
void patch_gemini_message(GeminiMeta& chat, const nlohmann::ordered_json& change, GeminiBodies bodies) {
  const std::string* id = base::string_member(change, "id");
  if (!id) return;
  auto found = find_gemini_message(chat, *id);
  if (found == chat.messages.end()) return;
  // A change without content changes only tool results, which live in the record.
  const auto content = change.find("content");
  // A JSON null counts as no content. The type is the one already folded, and the value goes back
  // to JSON text because gemini_user_text reads that form.
  if (content != change.end() && !content->is_null())
    found->text = gemini_user_text(found->type, base::compact_json(*content));
  // The record is empty when the message was folded with Drop, and then only the text above can
  // change.
  if (bodies == GeminiBodies::Drop || found->record.empty()) return;
  auto record = base::parse_json(found->record);
  if (!record || !record->is_object()) return;
  if (content != change.end() && !content->is_null()) (*record)["content"] = *content;
  const auto tool_calls = change.find("toolCalls");
  const auto calls = record->find("toolCalls");
  if (tool_calls != change.end() && tool_calls->is_array() && calls != record->end() && calls->is_array()) {
    for (const auto& call_change : *tool_calls) {
      const std::string* call_id = base::string_member(call_change, "id");
      // Only "result" is taken over; the call's other members stay, and a call id the record does
      // not hold adds nothing.
      if (!call_id || !call_change.contains("result")) continue;
      for (auto& call : *calls) {
        const std::string* existing = base::string_member(call, "id");
        if (existing && *existing == *call_id) call["result"] = call_change["result"];
      }
    }
  }
  found->record = base::compact_json(*record);
}

// The steps run in a fixed order: content changes, removals, then reordering. An id both updated
// and removed is gone, and a removed id named in "orderIds" is passed over.
void apply_gemini_patch(GeminiMeta& chat, std::string_view patch_text, GeminiBodies bodies) {
  auto patch = base::parse_json(patch_text);
  if (!patch || !patch->is_object()) return;
  if (base::string_member(*patch, "id")) patch_gemini_message(chat, *patch, bodies);
  if (const auto updates = patch->find("updates"); updates != patch->end() && updates->is_array()) {
    for (const auto& update : *updates) patch_gemini_message(chat, update, bodies);
  }
  if (const auto removed = patch->find("removeIds"); removed != patch->end() && removed->is_array()) {
    for (const auto& id : *removed) {
      if (!id.is_string()) continue;
      if (auto found = find_gemini_message(chat, id.get_ref<const std::string&>()); found != chat.messages.end())
        chat.messages.erase(found);
    }
  }
  if (const auto order = patch->find("orderIds"); order != patch->end() && order->is_array()) {
    // The messages named come last, in the order given; the others keep their order before them.
    std::vector<GeminiMessage> ordered;
    // Guards against an id listed twice, which would otherwise duplicate its message. With a, b,
    // c, d and the order c, a, c the result is b, d, c, a.
    std::set<std::string, std::less<>> named;
    for (const auto& id : *order) {
      if (!id.is_string() || named.contains(id.get_ref<const std::string&>())) continue;
      auto found = find_gemini_message(chat, id.get_ref<const std::string&>());
      if (found == chat.messages.end()) continue;
      named.insert(found->id);
      // Copied, not moved: the original must keep its id until erase_if below has matched it
      // against `named`.
      ordered.push_back(*found);
    }
    std::erase_if(chat.messages, [&](const GeminiMessage& m) { return named.contains(m.id); });
    std::ranges::move(ordered, std::back_inserter(chat.messages));
  }
}

// Replaces every message with those of a "messages" array.
void replace_gemini_messages(GeminiMeta& chat, std::string_view messages, GeminiBodies bodies) {
  chat.messages.clear();
  base::JsonElements elements(messages);
  while (const auto element = elements.next()) {
    if (json_is_object(*element)) put_gemini_message(chat, *element, bodies);
  }
}

// Counted from scratch each time, since a rewind, patch or replacement can take away messages
// already counted, even the first user one.
void settle_gemini_chat(GeminiMeta& chat) {
  chat.msg_count = static_cast<std::uint64_t>(std::ranges::count_if(
      chat.messages, [](const GeminiMessage& m) { return m.type == "user" || m.type == "gemini"; }));
  chat.first_user.clear();
  for (const GeminiMessage& message : chat.messages) {
    // A user message with a blank preview still counts above but cannot become first_user.
    if (message.type == "user" && !store::first_line_preview(message.text).empty()) {
      chat.first_user = message.text;
      break;
    }
  }
}

}  // namespace

void fold_gemini_record(GeminiMeta& chat, std::string_view line, GeminiBodies bodies) {
  const bool first_line = !chat.head;
  chat.head = true;
  // Declared outside the block because `line`, and every view picked from it, may point into this
  // string until the function ends.
  std::string repaired;
  if (!base::is_valid_utf8(line)) {
    repaired = base::to_valid_utf8(line);
    line = repaired;
  }
  std::array<std::string_view, 9> v{};
  const SkimResult shape = base::json_pick_members(
      line, {"id", "$rewindTo", "$set", "$patch", "sessionId", "startTime", "lastUpdated", "timestamp", "messages"},
      v);
  // No message has changed here, so the derived fields still hold without settling.
  if (shape != SkimResult::Object) return;
  const auto [id, rewind, set, patch, session_id, start_time, last_updated, timestamp, messages] = v;

  // The first matching branch wins, so a record is handled as one kind only. A "$patch" that is
  // present but not an object ends the choice without changing anything.
  if (json_is_string(rewind)) {
    if (auto target = decode_json_string(rewind)) rewind_gemini_to(chat, *target);
  } else if (!patch.empty()) {
    if (json_is_object(patch)) apply_gemini_patch(chat, patch, bodies);
  } else if (json_is_string(id)) {
    put_gemini_message(chat, line, bodies);
    raise_gemini_updated(chat, timestamp);
  } else if (json_is_object(set)) {
    std::array<std::string_view, 2> s{};  // lastUpdated, messages
    base::json_pick_members(set, {"lastUpdated", "messages"}, s, kGeminiChecked);
    raise_gemini_updated(chat, s[0]);
    if (!s[1].empty()) replace_gemini_messages(chat, s[1], bodies);
  } else if (json_is_string(session_id)) {
    // The metadata record: the first line, and again where the file was written anew.
    chat.id = decode_json_string(session_id).value_or(std::string());
    if (const auto at = gemini_time(start_time)) chat.created_ms = *at;
    // Only the first line may set the time outright; a metadata record met later can only raise
    // it.
    if (first_line) chat.updated_ms = chat.created_ms;
    raise_gemini_updated(chat, last_updated);
    if (!messages.empty()) replace_gemini_messages(chat, messages, bodies);
  }
  settle_gemini_chat(chat);
}

void fold_gemini_summary_line(GeminiMeta& chat, std::string_view line) {
  fold_gemini_record(chat, line, GeminiBodies::Drop);
}

}  // namespace lumo::harness
