#include "store/AutoResumeList.h"

#include "platform/DataFolder.h"
#include "store/detail/RecordFile.h"

#include <filesystem>
#include <string>

namespace lumo::store {

namespace {

constexpr std::string_view kResumeFile = "resume.json";

Result<std::filesystem::path> resume_file(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return Error("no home folder");
  TRY(data.secure_root());
  return *root / kResumeFile;
}

// Changes the list under its lock; `change` says whether it changed anything. A list that can't
// be written out leaves the file as it was.
template <class Change>
Result<void> change_auto_resumes(const platform::DataFolder& data, Change change) {
  const std::filesystem::path path = TRY(resume_file(data));
  std::optional<Error> failed;
  std::string text;
  auto changed = detail::update_record_file(
      path, std::vector<records::Plan>{}, records::parse_resume_json,
      [&text](const std::vector<records::Plan>&) { return text; },
      [&](std::vector<records::Plan>& plans) {
        if (!change(plans)) return false;
        auto written = records::write_resume_json(plans);
        if (!written) {
          failed = written.error();
          return false;
        }
        text = std::move(*written);
        return true;
      },
      data.clock(), data.log());
  if (!changed) return changed.error();
  if (failed) return *failed;
  return {};
}

}  // namespace

std::vector<records::Plan> read_auto_resumes(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return {};
  return detail::read_record_file(*root / kResumeFile, records::parse_resume_json, data.clock())
      .value_or(std::vector<records::Plan>{});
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
