// Which pictures on disk the windows may show (attachment thumbnails, pasted images, screenshots):
// the asset scope of the built-in configuration, the data folder wherever it lies, and the uploads
// folders of the recent projects that lie outside the home folder. The agents' accounts never.
#pragma once

#include "base/Forward.h"
#include "config/AssetScope.h"
#include "platform/Forward.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace lumo::app {

class AttachmentPreviews {
 public:
  AttachmentPreviews(const platform::DataFolder& data, base::Logger& log);

  // None without a home folder: then no picture is served.
  const config::AssetScope* scope() const { return m_scope ? &*m_scope : nullptr; }
  // Folders nothing is served from (links resolved).
  const std::vector<std::filesystem::path>& refused() const { return m_refused; }

  // Widens the scope to the ".lumo-uploads" folder of every project in the recent list; run at
  // start and whenever the project list changes. Refusals are logged.
  void allow_recent_projects();
  void allow_project(const std::filesystem::path& folder);

 private:
  const platform::DataFolder& m_data;
  base::Logger& m_log;
  std::optional<config::AssetScope> m_scope;
  std::vector<std::filesystem::path> m_refused;
};

}  // namespace lumo::app
