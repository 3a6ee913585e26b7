#include "app/AttachmentPreviews.h"

#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/ProjectFolders.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::app {

namespace fs = std::filesystem;

namespace {

// The path with every link resolved; as given when that fails (a folder not made yet).
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

}  // namespace

AttachmentPreviews::AttachmentPreviews(const platform::DataFolder& data, base::Logger& log)
    : m_data(data), m_log(log) {
  if (!data.home() || !data.root()) return;
  // The scope's patterns name the home folder as its real path, the way served paths are checked.
  m_scope.emplace(resolved(*data.home()));
  const fs::path root = resolved(*data.root());
  m_scope->widen(root);
  m_refused.push_back(root / "accounts");
}

void AttachmentPreviews::allow_recent_projects() {
  if (!m_scope) return;
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(m_data)))
    allow_project(project.folder);
}

void AttachmentPreviews::allow_project(const fs::path& folder) {
  if (!m_scope) return;
  if (!folder.is_absolute()) {
    m_log.line(
        fmt::format("[lumo] attachments preview refused: {} is not an absolute path", folder.string()));
    return;
  }
  const fs::path uploads = resolved(folder / ".lumo-uploads");
  if (m_scope->allows(uploads / "x.png")) return;
  m_scope->widen(uploads);
}

}  // namespace lumo::app
