#include "harness/updates/AgentUpdateHelpers.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/updates/UpdateGuard.h"
#include "platform/FileAccess.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

std::optional<LatestVersionEntry> latest_agent_version_entry(const nlohmann::ordered_json& answer,
                                                             records::HarnessId agent) {
  if (!answer.is_object()) return std::nullopt;
  auto agents = answer.find("agents");
  if (agents == answer.end() || !agents->is_object()) return std::nullopt;
  auto entry = agents->find(std::string(records::harness_id_text(agent)));
  if (entry == agents->end()) return std::nullopt;
  const std::string* version = base::string_member(*entry, "version");
  if (!version) return std::nullopt;
  LatestVersionEntry latest{*version, agent, {}};
  auto ok = entry->find("ok");
  if (ok != entry->end() && ok->is_array()) {
    for (const nlohmann::ordered_json& element : *ok)
      if (element.is_string()) latest.ok.push_back(element.get<std::string>());
  }
  return latest;
}

bool not_bare_npm_error(std::string_view line) {
  const std::string lowered = base::ascii_lower(line);
  return lowered != "npm err!" && lowered != "npm error";
}

std::optional<std::string> comparable_program_path(const std::filesystem::path& path) {
  auto canonical = platform::canonical_path(path);
  if (!canonical) return std::nullopt;
  std::string text = normalize_path_for_match(base::to_valid_utf8(canonical->string()));
  if (path.native().ends_with('/') && !text.ends_with('/')) text.push_back('/');
  return text;
}

}  // namespace lumo::harness
