#include "workspace/PortBlocks.h"

#include "platform/DataFolder.h"
#include "platform/LocalPorts.h"
#include "platform/Settings.h"
#include "store/WorkspaceStore.h"
#include "workspace/WorkspaceNames.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace lumo::workspace {

namespace {

constexpr std::uint32_t kFirstPort = 41000;
constexpr std::uint32_t kEndPort = 61000;  // no block reaches past it
constexpr std::uint32_t kLastPort = 65535;

// Ports first to last, both included. Counted in 32 bits, so a stored base near the top of the
// range gives a block that runs past 65535 instead of wrapping round to port 0.
struct Span {
  std::uint32_t first;
  std::uint32_t last;
  bool overlaps(const Span& other) const { return first <= other.last && other.first <= last; }
};

Span span_of(std::uint32_t base, std::uint16_t size) {
  return {base, base + size - 1};
}

bool overlaps_any(const Span& span, const std::vector<Span>& taken) {
  for (const Span& other : taken)
    if (span.overlaps(other)) return true;
  return false;
}

bool all_ports_free(const Span& span, const PortProbe& port_free) {
  for (std::uint32_t port = span.first; port <= span.last; ++port) {
    const auto one = static_cast<std::uint16_t>(port);
    if (!(port_free ? port_free(one) : platform::local_port_free(one))) return false;
  }
  return true;
}

}  // namespace

std::optional<PortBlock> assign_port_base(const GitRunner& git, const platform::DataFolder& data,
                                          records::Workspace& workspace, const PortProbe& port_free) {
  const std::uint16_t size = platform::read_settings(data).ports_per_workspace;
  std::vector<Span> taken;
  for (const records::Workspace& other : workspaces_of_recent_projects(git, data)) {
    if (other.id == workspace.id && other.folder == workspace.folder) continue;
    if (other.port_base) taken.push_back(span_of(*other.port_base, size));
  }

  if (workspace.port_base) {
    const Span own = span_of(*workspace.port_base, size);
    // A block that runs past the last port can't be handed out whole: it is searched anew.
    if (own.last <= kLastPort && !overlaps_any(own, taken)) return PortBlock{*workspace.port_base, size};
  }

  for (std::uint32_t base = kFirstPort; base + size <= kEndPort; base += size) {
    const Span candidate = span_of(base, size);
    if (overlaps_any(candidate, taken) || !all_ports_free(candidate, port_free)) continue;
    workspace.port_base = static_cast<std::uint16_t>(base);
    store::save_workspace(data, workspace);
    return PortBlock{static_cast<std::uint16_t>(base), size};
  }
  return std::nullopt;
}

}  // namespace lumo::workspace
