// The model probe: starts an agent's adapter, opens a session without a prompt and gives back the
// session's configuration options (models, modes, thought levels), for the model catalogue.
#pragma once

#include "harness/acp/AcpLaunch.h"

#include <nlohmann/json_fwd.hpp>

namespace lumo::harness::acp {

inline constexpr std::chrono::seconds kProbeLimit{60};

// The `configOptions` of the agent's new session (JSON null when it has none), or the error text
// (of kind NotInstalled when the agent has no launcher here).
// Blocks the calling thread, at most about a minute after the adapter starts, and no longer once
// Lumo quits.
Result<nlohmann::ordered_json> acp_probe_models(const AcpServices& services, const AcpLaunchFinder& finder,
                                                records::HarnessId harness, std::string_view folder,
                                                const platform::EnvPairs& extra_env);
// The same with the launch command of `harness` given; `first_start` is let go once the adapter
// has answered (or ended).
Result<nlohmann::ordered_json> acp_probe_command(const AcpServices& services, records::HarnessId harness,
                                                 const AcpCommand& command, std::string_view folder,
                                                 OpencodeFirstStarts::Hold first_start = nullptr);

}  // namespace lumo::harness::acp
