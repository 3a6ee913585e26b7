/*
 * Reads the system file, then the user's "*.conf" files, into one map made afresh on each call;
 * later files override earlier ones and can refer to them, and a failed read skips that file.
 */
#include "platform/LoginEnvironment.h"

#include "platform/FileAccess.h"
#include "platform/detail/DirList.h"

#include <algorithm>

namespace lumo::platform {

EnvMap LoginEnvironment::variables() const {
  EnvMap vars;
  if (auto text = read_file_retry(m_system_file, *m_clock)) apply_etc_environment(*text, vars);
  if (m_user_folder.empty()) return vars;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : detail::list_dir(m_user_folder))
    if (entry.path().extension() == ".conf") files.push_back(entry.path());
  // Names compare as text: "10-a.conf" comes before "9-a.conf".
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  for (const auto& file : files)
    if (auto text = read_file_retry(file, *m_clock)) apply_environment_d(*text, vars);
  return vars;
}

}  // namespace lumo::platform
