// Provider connections (accounts of kind "api"): the label a connection is shown by, and the
// provider configuration written into its own folder so that Codex ("config.toml"), Antigravity
// ("antigravity-acp/settings.json"), OpenCode ("config/opencode/opencode.json") and pi
// ("models.json") talk to that provider. The key never goes into these files: the agent reads it
// from LUMO_PROVIDER_KEY, which the connection's environment sets. Every value is written through
// the TOML or JSON writer, so a label, address or model id can add no key of its own.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "records/Account.h"
#include "records/HarnessId.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {

inline constexpr std::string_view kOpenRouterApiBase = "https://openrouter.ai/api";
inline constexpr std::string_view kOllamaDefaultBase = "http://localhost:11434";
inline constexpr std::string_view kLmStudioDefaultBase = "http://localhost:1234";
inline constexpr std::string_view kOpenCodeConfigSchema = "https://opencode.ai/config.json";

// "Anthropic", "OpenAI", "OpenRouter", "Google", "Bedrock", "Vertex AI", "Ollama", "LM Studio",
// "Custom" (also for any other id), then " · " and the detail when there is one: the masked key,
// the region (Bedrock), the project (Vertex AI) or the server address without its scheme or its
// "user:password@" (local and custom servers).
std::string connection_label(const records::Account& account);

// How a key is shown: "…" and its last four characters when it has at least 20, else "…" alone;
// nothing without a key.
std::optional<std::string> masked_credential(const std::optional<std::string>& credential);

// The address the provider files give the agent: the local servers' address (the default one when
// none is stored) with "/v1", OpenRouter's API for Codex, else the stored address or "".
std::string provider_files_base_url(records::HarnessId agent, const records::Account& account);

// The default address of a new connection to `provider` when the user gave none.
std::optional<std::string> default_provider_base_url(std::string_view provider);

// Writes what the agent needs for this connection; nothing (and no error) for an account that is
// not a connection or has no folder, or a provider the agent's files don't handle. The error is
// that of the first folder or file that couldn't be made.
Result<void> write_provider_files(records::HarnessId agent, const records::Account& account, base::Clock& clock,
                                  base::Logger& log);

// The exact texts of the files, for the writer above and its tests.
std::string codex_config_toml(const records::Account& account);
std::string opencode_config_json(const records::Account& account);
std::string pi_models_json(const records::Account& account);

}  // namespace lumo::harness
