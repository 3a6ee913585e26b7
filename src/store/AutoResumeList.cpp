#include "store/AutoResumeList.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>

namespace lumo::store {

namespace {

using PlanJson = nlohmann::ordered_json;

constexpr std::string_view kResumeFile = "resume.json";

Result<std::filesystem::path> resume_file(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return Error("no home folder");
  TRY(data.secure_root());
  return *root / kResumeFile;
}

// The list's lock in this process; the file's own lock keeps other processes out too.
std::mutex& resume_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The plans of a JSON list. A plan that does not read is skipped and logged (and counted in
// `skipped`), so one damaged record never costs the chats of the others their continuation.
std::vector<records::Plan> plans_from_json(const PlanJson& list, base::Logger& log, std::size_t* skipped = nullptr) {
  if (auto whole = records::parse_resume_json(list.dump())) return std::move(*whole);
  std::vector<records::Plan> plans;
  const std::size_t left_out = platform::read_list_elements(
      list, "resume.json", "plan",
      [&](const std::string& one) -> Result<void> {
        std::vector<records::Plan> read = TRY(records::parse_resume_json(one));
        if (read.size() != 1) return Error("not one plan");
        plans.push_back(std::move(read.front()));
        return {};
      },
      log);
  if (skipped) *skipped += left_out;
  return plans;
}

// Changes the list under its lock; `change` says whether it changed anything. A file that is no
// JSON list is set aside, never overwritten; a list that can't be written out leaves the file as
// it was.
template <class Change>
Result<void> change_auto_resumes(const platform::DataFolder& data, Change change) {
  const std::filesystem::path path = TRY(resume_file(data));
  std::lock_guard guard(resume_file_mutex());
  return platform::update_json_file(
      path, platform::JsonShape::Array,
      [&](PlanJson& value) -> Result<void> {
        std::size_t skipped = 0;
        std::vector<records::Plan> plans = plans_from_json(value, data.log(), &skipped);
        if (!change(plans)) return {};
        // The plans that did not read are kept in the file set aside, not lost with the rewrite.
        if (skipped > 0)
          platform::set_file_aside(path, fmt::format("{} plans could not be read", skipped), data.clock(),
                                   data.log());
        std::string text = TRY(records::write_resume_json(plans));
        auto parsed = base::parse_json(text);
        if (!parsed) return Error("the continuation list could not be written");
        value = std::move(*parsed);
        return {};
      },
      data.clock(), data.log());
}

}  // namespace

std::vector<records::Plan> read_auto_resumes(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return {};
  auto value = platform::read_json_file(*root / kResumeFile, platform::JsonShape::Array, data.clock(), data.log());
  if (!value || !*value) return {};
  return plans_from_json(**value, data.log());
}

Result<void> add_auto_resume(const platform::DataFolder& data, records::Plan plan) {
  return change_auto_resumes(data, [&plan](std::vector<records::Plan>& plans) {
    records::replace_chat_plan(plans, std::move(plan));
    return true;
  });
}

Result<std::optional<records::Plan>> take_auto_resume(const platform::DataFolder& data, std::string_view sid) {
  std::optional<records::Plan> taken;
  TRY(change_auto_resumes(data, [&](std::vector<records::Plan>& plans) {
    taken = records::take_chat_plan(plans, sid);
    return taken.has_value();
  }));
  return taken;
}

}  // namespace lumo::store
