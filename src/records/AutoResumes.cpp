/*
 * Reads and writes the list of waiting continues and keeps it to one entry per chat. The text
 * functions go through the Plan key table, while `replace_chat_plan` and `take_chat_plan` change
 * the caller's vector in place and write nothing themselves.
 */
#include "records/AutoResumes.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <algorithm>

namespace lumo::records {

template <>
struct RecordKeys<Plan> {
  static constexpr std::string_view name = "Plan";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("folder", &Plan::folder), required("sid", &Plan::sid), required("harness", &Plan::harness),
      required("account", &Plan::account), required("at", &Plan::at), key("tries", &Plan::tries));
};

Result<std::string> write_resume_json(const std::vector<Plan>& plans) {
  return to_json_text(plans, JsonStyle::Pretty);
}

Result<std::vector<Plan>> parse_resume_json(std::string_view text) {
  return read_json<std::vector<Plan>>(text);
}

void replace_chat_plan(std::vector<Plan>& plans, Plan plan) {
  // Must run before the append, or the new entry would be erased along with the old ones.
  std::erase_if(plans, [&](const Plan& p) { return p.sid == plan.sid; });
  plans.push_back(std::move(plan));
}

std::optional<Plan> take_chat_plan(std::vector<Plan>& plans, std::string_view sid) {
  auto it = std::find_if(plans.begin(), plans.end(), [&](const Plan& p) { return p.sid == sid; });
  if (it == plans.end()) return std::nullopt;
  // The entry is moved out before `erase`, which destroys it and shifts the later ones down in
  // order.
  Plan taken = std::move(*it);
  plans.erase(it);
  return taken;
}

}  // namespace lumo::records
