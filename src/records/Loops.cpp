/*
 * Turns loops into JSON text and back through one key table, and edits a caller's list of them in
 * place. The reply and the file body hold the same keys in the same order and differ only in
 * indentation. The list edits save nothing themselves, so a changed list has to be written out by
 * a separate call.
 */
#include "records/Loops.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <algorithm>

namespace lumo::records {

template <>
struct RecordKeys<Loop> {
  static constexpr std::string_view name = "Loop";
  static constexpr bool array_form = true;
  // As an array only the last value, "by", may be left off, because "next_at" before it is
  // required.
  static constexpr auto fields = std::make_tuple(
      required("folder", &Loop::folder), required("sid", &Loop::sid), required("prompt", &Loop::prompt),
      required("every_ms", &Loop::every_ms), key("times", &Loop::times), key("runs", &Loop::runs),
      required("created", &Loop::created), required("ends", &Loop::ends), required("next_at", &Loop::next_at),
      key("by", &Loop::by));
};

Result<std::string> write_loop_list_json(const std::vector<Loop>& loops) {
  return to_json_text(loops);
}

Result<std::string> write_loops_json(const std::vector<Loop>& loops) {
  return to_json_text(loops, JsonStyle::Pretty);
}

Result<std::vector<Loop>> parse_loops_json(std::string_view text) {
  return read_json<std::vector<Loop>>(text);
}

static std::optional<Loop> take_first(std::vector<Loop>& loops, std::string_view sid) {
  auto it = std::find_if(loops.begin(), loops.end(), [&](const Loop& l) { return l.sid == sid; });
  if (it == loops.end()) return std::nullopt;
  // Moved out before the erase, which shifts later loops into this place and invalidates `it`.
  Loop taken = std::move(*it);
  loops.erase(it);
  return taken;
}

std::optional<Loop> replace_chat_loop(std::vector<Loop>& loops, Loop loop) {
  // Must come before the push, which moves `loop` and its sid away.
  std::optional<Loop> old = take_first(loops, loop.sid);
  loops.push_back(std::move(loop));
  return old;
}

std::optional<Loop> take_chat_loop(std::vector<Loop>& loops, std::string_view sid) {
  return take_first(loops, sid);
}

}  // namespace lumo::records
