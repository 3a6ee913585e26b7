// The model catalogue of a Claude Code account that signs in through Claude Code itself: the
// families by Claude Code's own aliases (opus, sonnet, haiku, with their 1M-token variants) and
// the extra options its account cache offers, labelled with the versions the aliases stand for.
#pragma once

#include "harness/models/ModelLimits.h"
#include "records/AgentCaches.h"
#include "records/ModelCatalog.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::harness {

// Everything the catalogue is built from.
struct ClaudeCatalogInputs {
  const PublicModelLimits& limits;
  // Claude Code's ".claude.json" of the account (read_claude_account_cache); null when none.
  const nlohmann::ordered_json& account_cache;
  // "claude-resolved.json" as read_claude_resolved gives it.
  const records::ClaudeResolved& resolved;
  // The installed Claude Code version, when known.
  std::optional<std::string> version;
  std::string account = "default";
  std::uint64_t fetched = 0;
};

records::ModelCatalog claude_model_catalog(const ClaudeCatalogInputs& inputs);

// The newest public id of a Claude family, from the public catalogue's "anthropic/" entries.
std::optional<std::string> anthropic_prefixed_model(const PublicModelLimits& limits, std::string_view family);
// "Opus 4.5" for claude-opus-4-5 and its dated forms; none for an id that doesn't parse.
std::optional<std::string> claude_model_label(std::string_view id);

// "<home>/.lumo/cache/claude-resolved.json"; none without a home folder.
std::optional<std::filesystem::path> claude_resolved_path(const platform::DataFolder& data);
// The model behind each alias as Claude Code last reported it; empty on any failure.
records::ClaudeResolved read_claude_resolved(const platform::DataFolder& data);

}  // namespace lumo::harness
