#include "store/AgentCatalogSnapshot.h"

namespace lumo::store {

std::vector<AgentCatalogEntry> agent_catalog_snapshot(AgentReadinessSource& readiness, AgentModels& models) {
  std::vector<AgentCatalogEntry> entries;
  for (records::HarnessId agent : records::kHarnessIds) {
    AgentCatalogEntry entry{agent, readiness.harness_readiness(agent), std::nullopt};
    if (entry.readiness == AgentReadiness::Ready) entry.catalog = models.model_catalog_for(agent, "default", false);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace lumo::store
