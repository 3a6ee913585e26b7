// Port blocks: each workspace gets a block of consecutive local ports of its own, remembered in
// its record as `port_base` and handed to its scripts (LUMO_PORT). A block is kept while no other
// workspace's block overlaps it; otherwise a free one is searched from 41000 up to 61000.
#pragma once

#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace lumo::workspace {

struct PortBlock {
  std::uint16_t base = 0;
  std::uint16_t size = 0;
  bool operator==(const PortBlock&) const = default;
};

// The workspace's block: its own `port_base` when that block overlaps no other workspace's block
// (nothing probed, nothing saved), else the first block of the search range that overlaps none
// and whose ports could all be bound on 127.0.0.1 just now; that one is set in `workspace` and
// saved. nullopt when no block is free (the record stays as it was). The other workspaces are
// those of the recent projects. Probes real ports through `port_free` (whether a port can be
// bound on 127.0.0.1 now): run it on a worker thread.
using PortProbe = std::function<bool(std::uint16_t port)>;
std::optional<PortBlock> assign_port_base(const GitRunner& git, const platform::DataFolder& data,
                                          records::Workspace& workspace, const PortProbe& port_free = {});

}  // namespace lumo::workspace
