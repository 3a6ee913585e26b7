/*
 * Removes what the application left in a home folder: skill copies, the data folder's contents and
 * stored credentials, in that order. Each file step fills its own report of removed and failed
 * paths, and a failure doesn't stop the steps after it. At the end the reports become error lines,
 * one summary line and the exit code. Skill copies are deleted only when their bytes match the
 * reference in the data folder, so they must be handled while that folder still exists.
 */
#include "helper/UninstallData.h"

#include "base/Text.h"
#include "helper/OutputSink.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/SecretServiceVaultStore.h"
#include "platform/Vault.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

namespace lumo::helper {

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

// One is filled per step, so the summary can count skill copies and data items apart.
struct StepReport {
  std::vector<std::string> removed;
  std::vector<std::string> failed;   // "<path>: <error>"
  std::vector<std::string> not_own;  // skill folders left alone
};

void add_failure(StepReport& report, const fs::path& path, const Error& error) {
  report.failed.push_back(fmt::format("{}: {}", path.string(), error.message()));
}

// True when the folder holds nothing but plain files: SKILL.md with exactly the reference
// bytes, and possibly .gitignore holding exactly "*\n".
bool is_own_skill_copy(const fs::path& folder, const std::string& reference, base::Clock& clock) {
  auto names = platform::list_folder(folder);
  // Every doubt counts as not own: a folder that can't be listed, an unknown name, a link or
  // subfolder, or a file that can't be read makes the caller keep the folder.
  if (!names) return false;
  bool has_skill = false;
  for (const std::string& name : *names) {
    const fs::path entry = folder / name;
    auto kind = platform::entry_kind(entry);
    if (!kind || *kind != EntryKind::File) return false;
    std::string_view expected;
    if (name == "SKILL.md") {
      expected = reference;
      has_skill = true;
    } else if (name == ".gitignore") {
      expected = "*\n";
    } else {
      return false;
    }
    auto bytes = platform::read_bytes_retry(entry, clock);
    if (!bytes || *bytes != expected) return false;
  }
  // An empty folder, or one with just .gitignore, gets through the loop but is still no skill
  // copy.
  return has_skill;
}

void remove_skill_copies(const fs::path& home, const fs::path& data_folder, std::string_view skill_name,
                         StepReport& report, base::Clock& clock) {
  auto reference = platform::read_bytes_retry(data_folder / "skill" / "lumo" / "SKILL.md", clock);
  // Without the reference no copy can be recognised, so all of them stay and none is reported.
  if (!reference) return;
  for (const fs::path& folder :
       {home / ".claude" / "skills" / skill_name, home / ".agents" / "skills" / skill_name}) {
    auto kind = platform::entry_kind(folder);
    if (!kind) continue;
    // The kind is tested first, so a link to a folder is kept and reported rather than followed.
    if (*kind != EntryKind::Folder || !is_own_skill_copy(folder, *reference, clock)) {
      report.not_own.push_back(folder.string());
      continue;
    }
    auto names = platform::list_folder(folder);
    if (!names) {
      add_failure(report, folder, names.error());
      continue;
    }
    // The first failure ends this folder's removal. Files deleted before it are gone, but the
    // folder is reported as failed and not counted as removed.
    std::optional<Error> failure;
    for (const std::string& name : *names) {
      if (auto removed = platform::remove_file(folder / name); !removed) {
        failure = removed.error();
        break;
      }
    }
    if (!failure)
      if (auto removed = platform::remove_empty_folder(folder); !removed) failure = removed.error();
    if (failure)
      add_failure(report, folder, *failure);
    else
      report.removed.push_back(folder.string());
  }
}

// A link is removed itself, never what it points to.
Result<void> remove_item(const fs::path& item, EntryKind kind) {
  switch (kind) {
    case EntryKind::Folder:
      return platform::remove_tree(item);
    case EntryKind::Link:
    case EntryKind::File:
    case EntryKind::Other:
      return platform::remove_file(item);
  }
  return platform::remove_file(item);
}

void remove_data_items(const fs::path& data_folder, StepReport& report) {
  auto names = platform::list_folder(data_folder);
  // A data folder that can't be listed, for example because it doesn't exist, adds nothing to the
  // report.
  if (!names) return;
  for (const std::string& name : *names) {
    // Compared without regard to ASCII case, so "Workspaces" is kept as well.
    if (base::ascii_lower(name) == "workspaces") continue;
    const fs::path item = data_folder / name;
    auto kind = platform::entry_kind(item);
    if (!kind) continue;
    if (auto removed = remove_item(item, *kind); removed)
      report.removed.push_back(item.string());
    else
      add_failure(report, item, removed.error());
  }
  // Stays when "workspaces" is still in it; nothing is said then.
  (void)platform::remove_empty_folder(data_folder);
}

}  // namespace

// Only formats: 3 items, home "/home/u", folder ".lumo", 1 copy and 2 credentials give "removed 3
// item(s) from /home/u/.lumo, 1 skill copy(ies) and 2 credential(s)" in a style other than
// Windows.
std::string uninstall_summary(std::size_t items, std::string_view home, std::string_view data_folder_name,
                              std::size_t skill_copies, std::size_t credentials, platform::PathStyle style) {
  const char separator = style == platform::PathStyle::Windows ? '\\' : '/';
  return fmt::format("removed {} item(s) from {}{}{}, {} skill copy(ies) and {} credential(s)\n", items, home,
                     separator, data_folder_name, skill_copies, credentials);
}

std::unique_ptr<platform::VaultStore> open_secret_service_store(std::string_view service) {
  return std::make_unique<platform::SecretServiceVaultStore>(std::string(service));
}

int uninstall_data(const std::vector<std::string>& args, OutputSink& out, OutputSink& err, base::Clock& clock,
                   const VaultStoreOpener& open_store) {
  if (args.size() < 2) {
    err.write("usage: lumo-helper --uninstall-data <home> <service>\n");
    return 2;
  }
  const std::string& home_text = args[0];
  const std::string& service = args[1];
  // The service name picks the data folder and the skill name together, so one edition's removal
  // leaves the other's files alone. Any name but the beta's selects the plain ones.
  const bool beta = service == kBetaApplicationId;
  const std::string_view data_name = beta ? ".lumo-beta" : ".lumo";
  const std::string_view skill_name = beta ? "lumo-agent-beta" : "lumo-agent";
  const fs::path home(home_text);
  const fs::path data_folder = home / data_name;

  // The skill copies first: the data folder holds the reference copy they are compared with.
  StepReport skills;
  remove_skill_copies(home, data_folder, skill_name, skills, clock);
  StepReport data;
  remove_data_items(data_folder, data);
  std::size_t credentials = 0;
  // When no store can be opened the count stays 0, and the exit code doesn't change for it.
  if (auto store = open_store(service)) credentials = platform::remove_vault_entries(*store);

  for (const StepReport* step : {&skills, &data})
    for (const std::string& failed : step->failed)
      err.write(fmt::format("kept (couldn't remove): {}\n", failed));
  for (const std::string& path : skills.not_own)
    err.write(fmt::format("kept (not Lumo's own copy): {}\n", path));
  out.write(uninstall_summary(data.removed.size(), home_text, data_name, skills.removed.size(), credentials));
  // Folders kept because they are not own copies don't count as failures; only a removal that was
  // tried and failed gives 1.
  return skills.failed.empty() && data.failed.empty() ? 0 : 1;
}

}  // namespace lumo::helper
