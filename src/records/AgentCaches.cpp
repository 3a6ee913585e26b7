#include "records/AgentCaches.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace lumo::records {

std::string write_context_windows_json(const ContextWindows& windows) {
  return to_json_text(windows);
}

Result<ContextWindows> parse_context_windows_json(std::string_view text) {
  return read_json<ContextWindows>(text);
}

std::string write_claude_resolved_json(const ClaudeResolved& resolved) {
  return to_json_text(resolved);
}

Result<ClaudeResolved> parse_claude_resolved_json(std::string_view text) {
  return read_json<ClaudeResolved>(text);
}

static std::string_view account_or_default(std::optional<std::string_view> account) {
  return account && !account->empty() ? *account : std::string_view("default");
}

std::string context_window_key(HarnessId agent, std::optional<std::string_view> account,
                               std::optional<std::string_view> model) {
  std::string key(harness_id_text(agent));
  key += '|';
  key += account_or_default(account);
  key += '|';
  if (model) key += *model;
  return key;
}

bool record_context_window(ContextWindows& windows, const std::string& key, std::uint64_t size) {
  if (size == 0) return false;
  auto [it, inserted] = windows.try_emplace(key, size);
  if (inserted) return true;
  if (it->second == size) return false;
  it->second = size;
  return true;
}

std::optional<std::string> claude_model_alias(std::string_view model_setting) {
  std::string_view alias = model_setting;
  if (alias.ends_with("[1m]")) alias.remove_suffix(4);
  for (std::string_view known : {"", "opus", "sonnet", "haiku", "fable"})
    if (alias == known) return std::string(alias);
  return std::nullopt;
}

bool record_claude_resolved(ClaudeResolved& resolved, std::optional<std::string_view> account,
                            std::string_view model_setting, std::string_view cli_version,
                            std::string_view reported_model) {
  if (reported_model.empty()) return false;
  auto alias = claude_model_alias(model_setting);
  if (!alias) return false;
  auto cli = resolved.find("_cli");
  if (cli == resolved.end() || cli->second != cli_version) resolved.clear();
  resolved["_cli"] = std::string(cli_version);
  std::string key(account_or_default(account));
  key += '|';
  key += alias->empty() ? std::string_view("default") : std::string_view(*alias);
  resolved[key] = std::string(reported_model);
  return true;
}

static std::optional<std::uint64_t> whole_tokens(const nlohmann::ordered_json& window,
                                                 const nlohmann::ordered_json* percent) {
  if (!window.is_number_unsigned()) return std::nullopt;
  auto tokens = window.get<std::uint64_t>();
  if (percent == nullptr) return tokens;
  if (percent->is_number_unsigned()) {
    auto pct = percent->get<std::uint64_t>();
    if (pct != 0 && tokens > std::numeric_limits<std::uint64_t>::max() / pct) return std::nullopt;
    return tokens * pct / 100;
  }
  if (!percent->is_number()) return std::nullopt;
  double scaled = static_cast<double>(tokens) * percent->get<double>() / 100.0;
  if (!std::isfinite(scaled) || scaled < 0 || scaled >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(scaled);
}

std::map<std::string, std::uint64_t> parse_codex_models_cache(std::string_view text) {
  std::map<std::string, std::uint64_t> windows;
  auto reader = JsonReader::open(text);
  if (!reader) return windows;
  auto root = reader->read_any();
  if (!root || !root->is_object()) return windows;
  auto models = root->find("models");
  if (models == root->end() || !models->is_array()) return windows;
  for (const auto& model : *models) {
    if (!model.is_object()) continue;
    auto name = model.find("slug");
    if (name == model.end() || !name->is_string()) name = model.find("id");
    if (name == model.end() || !name->is_string()) continue;
    auto window = model.find("context_window");
    if (window == model.end()) continue;
    auto percent = model.find("effective_context_window_percent");
    auto tokens = whole_tokens(*window, percent == model.end() || percent->is_null() ? nullptr : &*percent);
    if (tokens) windows.insert_or_assign(name->get<std::string>(), *tokens);
  }
  return windows;
}

void apply_context_windows(std::vector<ModelInfo>& models, const ContextWindows& windows, HarnessId agent,
                           std::optional<std::string_view> account,
                           const std::map<std::string, std::uint64_t>& codex_windows) {
  const std::string without_model = context_window_key(agent, account, std::nullopt);
  for (auto& model : models) {
    if (auto found = windows.find(without_model + model.id); found != windows.end()) {
      model.context = found->second;
    } else if (auto bare = windows.find(without_model); model.is_default && bare != windows.end()) {
      model.context = bare->second;
    } else if (auto codex = codex_windows.find(model.id);
               agent == HarnessId::Codex && codex != codex_windows.end()) {
      model.context = codex->second;
    }
  }
}

}  // namespace lumo::records
