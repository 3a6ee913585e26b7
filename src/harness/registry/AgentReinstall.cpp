/*
 * Picks one way to reinstall an agent: the program's own location comes first, then the cached
 * command, and a probe runs only when neither gives a target.
 */
#include "harness/registry/AgentReinstall.h"

#include "base/Text.h"
#include "platform/AgentPrograms.h"

namespace lumo::harness {

ReinstallTarget reinstall_target(records::HarnessId id, const std::optional<std::filesystem::path>& program,
                                 const std::optional<records::HarnessStatus>& cached,
                                 const AgentProbes& probes, platform::PathStyle style) {
  if (program) {
    std::error_code error;
    // Links are followed here, so a link outside a bundle still leads to the bundle; on failure
    // the path is used as given.
    std::filesystem::path real = std::filesystem::weakly_canonical(*program, error);
    if (error) real = *program;
    platform::InstallKind kind = platform::install_kind_of_path(base::to_valid_utf8(real.string()), style);
    if (kind.kind == platform::InstallKind::Kind::App && !kind.bundle.empty())
      return {std::filesystem::path(kind.bundle), {}};
  }
  if (cached && !cached->reinstall_command.empty()) return {std::nullopt, cached->reinstall_command};
  return {std::nullopt, probes.detect_harness(id).reinstall_command};
}

}  // namespace lumo::harness
