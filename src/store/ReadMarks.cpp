/*
 * Looks up and sets the per-agent marks in a project's read.json. Both functions read the file
 * through parse_read_marks and key it by harness_id_text, so a mark set by one is found by the
 * other. A folder without a project data directory has no marks, and marking it does nothing.
 */
#include "store/ReadMarks.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "store/detail/RecordFile.h"

#include <nlohmann/json.hpp>

namespace lumo::store {

using nlohmann::ordered_json;

namespace {

// Valid JSON such as [] is refused too, since the callers look up and set members by name.
Result<ordered_json> parse_read_marks(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value || !value->is_object()) return Error("it is not a JSON object", base::ErrorKind::InvalidData);
  return value;
}

}  // namespace

bool project_read_marked(const platform::DataFolder& data, std::string_view folder, records::HarnessId agent) {
  auto project = data.project_data_dir(folder);
  if (!project) return false;
  auto marks = detail::read_record_file(*project / "read.json", parse_read_marks, data.clock());
  // Only the member's presence counts; the time stored in it is not looked at.
  return marks && marks->contains(std::string(records::harness_id_text(agent)));
}

void mark_project_read(const platform::DataFolder& data, std::string_view folder, records::HarnessId agent) {
  auto project = data.project_data_dir(folder);
  if (!project) return;
  const std::uint64_t now = data.clock().now_unix_ms();
  // A read mark lost only shows a chat unread again.
  (void)detail::update_record_file(
      *project / "read.json", ordered_json::object(), parse_read_marks, base::compact_json,
      [&](ordered_json& marks) {
        marks[std::string(records::harness_id_text(agent))] = now;
        return true;
      },
      data.clock(), data.log());
}

}  // namespace lumo::store
