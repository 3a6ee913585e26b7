// Two model caches: "cache/windows.json" (context windows per agent, account and model) and
// "cache/claude-resolved.json" (the model behind each Claude alias); also Codex's own windows.
#pragma once

#include "base/Result.h"
#include "records/HarnessId.h"
#include "records/ModelCatalog.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

// "<agent>|<account or default>|<model or nothing>" to tokens.
using ContextWindows = std::map<std::string, std::uint64_t>;
// "_cli" (the Claude Code version the entries hold for) and "<account or default>|<alias or
// default>" to the model Claude Code reported.
using ClaudeResolved = std::map<std::string, std::string>;

// Both files are compact objects; reading keeps the later of two equal keys, and one value of
// the wrong kind fails the whole file.
std::string write_context_windows_json(const ContextWindows& windows);
Result<ContextWindows> parse_context_windows_json(std::string_view text);
std::string write_claude_resolved_json(const ClaudeResolved& resolved);
Result<ClaudeResolved> parse_claude_resolved_json(std::string_view text);

// An absent or empty account is the agent's default account; an absent model leaves the key
// ending in "|".
std::string context_window_key(HarnessId agent, std::optional<std::string_view> account,
                               std::optional<std::string_view> model);
// Sets the key to the size. False (nothing to write) for a size of 0 or a size already recorded.
bool record_context_window(ContextWindows& windows, const std::string& key, std::uint64_t size);

// The alias a chat's model setting stands for, without a trailing "[1m]": "" (no model), "opus",
// "sonnet", "haiku" or "fable". A full model id is no alias.
std::optional<std::string> claude_model_alias(std::string_view model_setting);
// Records what Claude Code reported for the chat's model setting. Entries of another (or an
// unknown) Claude Code version are dropped first, so none outlives a version change. True when
// the file is to be written: on every such report, changed or not. False for a setting that is
// no alias or an empty report.
bool record_claude_resolved(ClaudeResolved& resolved, std::optional<std::string_view> account,
                            std::string_view model_setting, std::string_view cli_version,
                            std::string_view reported_model);

// Codex's own models_cache.json: "slug" (else "id") to "context_window" times
// "effective_context_window_percent" (100 when absent) / 100, in whole tokens. Elements without
// a name or a window are passed over; text that is no such object gives an empty map.
std::map<std::string, std::uint64_t> parse_codex_models_cache(std::string_view text);

// Fills each model's "context" from the first that exists: the size recorded for the agent, the
// account and the model id; for the default model, the size recorded with no model; for Codex,
// the size from Codex's own cache. A model with none keeps its "context".
void apply_context_windows(std::vector<ModelInfo>& models, const ContextWindows& windows, HarnessId agent,
                           std::optional<std::string_view> account,
                           const std::map<std::string, std::uint64_t>& codex_windows);

}  // namespace lumo::records
