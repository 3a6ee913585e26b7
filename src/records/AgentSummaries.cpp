/*
 * Turns each agent's summary into a JSON value and back. One key table per struct drives both
 * directions: the `*_meta_to_value` functions write by it through `to_json_value`, and the
 * `deserialize_*` functions read by it through `read_meta`. That helper first holds an array to a
 * minimum length and then leaves the rest to `from_json_value`. The functions share no state.
 */
#include "records/AgentSummaries.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

// The tuple's order is both the order of the written keys and the position of each value in the
// array form, so moving or inserting a field changes what a saved array means. The five required
// fields come first, so an array may stop after `last_agent`.
template <>
struct RecordKeys<ClaudeMeta> {
  static constexpr std::string_view name = "ClaudeMeta";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("title", &ClaudeMeta::title), required("created_ms", &ClaudeMeta::created_ms),
      required("msg_count", &ClaudeMeta::msg_count), required("first_user", &ClaudeMeta::first_user),
      required("last_agent", &ClaudeMeta::last_agent), key("title_rank", &ClaudeMeta::title_rank),
      key("sidechain", &ClaudeMeta::sidechain));
};

// `model` is optional but stands before two required fields: an object may leave it out, while an
// array must hold a value in its place and needs at least six values, up to `msg_count`.
template <>
struct RecordKeys<CodexMeta> {
  static constexpr std::string_view name = "CodexMeta";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("id", &CodexMeta::id), required("cwd", &CodexMeta::cwd),
                      required("created_ms", &CodexMeta::created_ms), key("model", &CodexMeta::model),
                      required("first_user", &CodexMeta::first_user),
                      required("msg_count", &CodexMeta::msg_count), key("seen", &CodexMeta::seen),
                      key("limits", &CodexMeta::limits), key("subagent", &CodexMeta::subagent));
};

// Used for the elements of `messages` in a GeminiMeta; only `id` has to be there.
template <>
struct RecordKeys<GeminiMessage> {
  static constexpr std::string_view name = "GeminiMessage";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("id", &GeminiMessage::id), key("type", &GeminiMessage::type),
                      key("text", &GeminiMessage::text), key("record", &GeminiMessage::record));
};

template <>
struct RecordKeys<GeminiMeta> {
  static constexpr std::string_view name = "GeminiMeta";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("id", &GeminiMeta::id), required("created_ms", &GeminiMeta::created_ms),
      required("updated_ms", &GeminiMeta::updated_ms), required("first_user", &GeminiMeta::first_user),
      required("msg_count", &GeminiMeta::msg_count), key("head", &GeminiMeta::head),
      key("messages", &GeminiMeta::messages));
};

template <>
struct RecordKeys<PiMeta> {
  static constexpr std::string_view name = "PiMeta";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("id", &PiMeta::id), required("cwd", &PiMeta::cwd),
                      required("created_ms", &PiMeta::created_ms), required("name", &PiMeta::name),
                      required("first_user", &PiMeta::first_user), required("msg_count", &PiMeta::msg_count),
                      key("model", &PiMeta::model), key("head", &PiMeta::head), key("bad", &PiMeta::bad));
};

namespace {

// How many leading values the array form must hold. The key tables give the rest: values may be
// left off only after the last required one, but pi's array also needs "model", an optional key
// that comes after its last required one.
template <class Meta>
constexpr std::size_t kMinArrayValues = 0;
// Counts the fields of pi's table from `id` to `model`, so it must change with the table if a
// field is added or removed before `model`. An array of six values is refused; with seven, `head`
// and `bad` may be left off.
template <>
constexpr std::size_t kMinArrayValues<PiMeta> = 7;

template <class Meta>
Result<Meta> read_meta(const nlohmann::ordered_json& value) {
  // With the default minimum of 0 this is never true, so it bites for pi's arrays alone. Objects
  // pass it by, so a pi object may lack `model`.
  if (value.is_array() && value.size() < kMinArrayValues<Meta>)
    return Error(detail::invalid_length(value.size(), record_name<Meta>(), field_count<Meta>()),
                 base::ErrorKind::InvalidData);
  // A value holds each key once (the later of two equal keys), as the summaries are meant to be
  // read.
  return from_json_value<Meta>(value);
}

}  // namespace

nlohmann::ordered_json claude_meta_to_value(const ClaudeMeta& meta) {
  return to_json_value(meta);
}
nlohmann::ordered_json codex_meta_to_value(const CodexMeta& meta) {
  return to_json_value(meta);
}
nlohmann::ordered_json gemini_meta_to_value(const GeminiMeta& meta) {
  return to_json_value(meta);
}
nlohmann::ordered_json pi_meta_to_value(const PiMeta& meta) {
  return to_json_value(meta);
}


Result<ClaudeMeta> deserialize_claude_meta(const nlohmann::ordered_json& value) {
  return read_meta<ClaudeMeta>(value);
}
Result<CodexMeta> deserialize_codex_meta(const nlohmann::ordered_json& value) {
  return read_meta<CodexMeta>(value);
}
Result<GeminiMeta> deserialize_gemini_meta(const nlohmann::ordered_json& value) {
  return read_meta<GeminiMeta>(value);
}
Result<PiMeta> deserialize_pi_meta(const nlohmann::ordered_json& value) {
  return read_meta<PiMeta>(value);
}


}  // namespace lumo::records
