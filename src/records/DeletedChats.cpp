/*
 * Converts both lists between memory and JSON text and applies the edits made to them; reading and
 * writing the files themselves is left to the caller. The generic reader and writer learn the
 * members of a deleted chat from its key table.
 */
#include "records/DeletedChats.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <algorithm>

namespace lumo::records {

template <>
struct RecordKeys<Deleted> {
  static constexpr std::string_view name = "Deleted";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("id", &Deleted::id), required("harness", &Deleted::harness),
                      key("title", &Deleted::title), required("at", &Deleted::at));
};

std::string write_deleted_json(const std::vector<Deleted>& list) {
  return to_json_text(list, JsonStyle::Pretty);
}

Result<std::vector<Deleted>> parse_deleted_json(std::string_view text) {
  return read_json<std::vector<Deleted>>(text);
}

std::vector<Deleted> with_chat_deleted(std::vector<Deleted> list, Deleted record) {
  // Erasing before appending leaves one record for this id and moves a chat deleted again to the
  // end: ids a, b with a new a become b, a.
  std::erase_if(list, [&](const Deleted& d) { return d.id == record.id; });
  list.push_back(std::move(record));
  return list;
}

std::string write_agent_internal_json(const std::set<std::string>& ids) {
  return to_json_text(std::vector<std::string>(ids.begin(), ids.end()), JsonStyle::Pretty);
}

Result<std::set<std::string>> parse_agent_internal_json(std::string_view text) {
  auto ids = TRY(read_json<std::vector<std::string>>(text));
  std::set<std::string> set;
  // Empty ids are dropped, not refused, and the set folds repeats: "b", "", "a", "b" gives a, b.
  for (auto& id : ids)
    if (!id.empty()) set.insert(std::move(id));
  return set;
}

bool add_agent_internal_ids(std::set<std::string>& set, const std::vector<std::string>& ids) {
  bool grew = false;
  for (const auto& id : ids)
    if (!id.empty() && set.insert(id).second) grew = true;
  return grew;
}

}  // namespace lumo::records
