/*
 * Builds the model catalogue of an agent and account by one of three routes: a provider's list for
 * accounts of kind "api", Claude Code's own account data, or a probe of the agent's session
 * options. The provider and probe routes store their result in a cache file and may be answered
 * from it; the Claude route is built anew each time. The route that is taken ends by applying the
 * recorded context windows. Probes of one agent and account are shared between threads through a
 * map of futures under a mutex.
 */
#include "harness/models/ModelCatalogs.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/models/ClaudeModels.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ConfigChoices.h"
#include "harness/models/ContextWindowTable.h"
#include "harness/updates/UpdateGuard.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "records/WorkingAgent.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {

namespace {

using Json = nlohmann::ordered_json;

// An absent and an empty account both become "default", so they share one cache file and one
// probe. The result views the caller's text or a literal.
std::string_view account_name(std::optional<std::string_view> account) {
  return account && !account->empty() ? *account : std::string_view("default");
}

}  // namespace

bool any_word_matches(std::span<const std::string_view> candidates, std::span<const std::string> words,
                      std::string_view text) {
  for (std::string_view candidate : candidates) {
    if (candidate == text || std::ranges::find(words, candidate) != words.end()) return true;
    // The strict size check keeps the index in range. The blank marks a word's end: "abc" matches
    // "abc d" but not "abcd".
    if (text.size() > candidate.size() && text.starts_with(candidate) && text[candidate.size()] == ' ') return true;
  }
  return false;
}

std::optional<std::filesystem::path> ModelCatalogs::model_cache_path(records::HarnessId agent,
                                                                     std::string_view account) const {
  auto cache = m_services.data.subfolder("cache");
  if (!cache) return std::nullopt;
  return *cache / records::model_cache_file_name(agent, account);
}

void ModelCatalogs::forget_model_cache(records::HarnessId agent, std::string_view account) const {
  if (auto path = model_cache_path(agent, account)) platform::remove_file_quietly(*path);
}

// A missing folder, an unreadable file and a text that doesn't parse all count as no cache. The
// age isn't checked here: fresh_cache does that, while the other callers take a copy of any age.
std::optional<records::ModelCatalog> ModelCatalogs::read_cache(records::HarnessId agent,
                                                               std::string_view account) const {
  auto path = model_cache_path(agent, account);
  if (!path) return std::nullopt;
  auto text = platform::read_file_retry(*path, m_services.data.clock());
  if (!text) return std::nullopt;
  auto catalog = records::parse_model_catalog_json(*text);
  if (!catalog) return std::nullopt;
  return std::move(*catalog);
}

void ModelCatalogs::write_cache(records::HarnessId agent, std::string_view account,
                                const records::ModelCatalog& catalog) const {
  auto path = model_cache_path(agent, account);
  if (!path) return;
  auto written = platform::write_file_atomic(*path, records::model_catalog_to_json(catalog),
                                             platform::WriteAccess::Private, platform::Durability::Buffered,
                                             m_services.data.clock(), m_services.data.log());
  // A failed write is only logged: the caller still has the catalogue, and the next call may have
  // to build it again.
  if (!written) m_services.data.log().line("[lumo] models cache: " + written.error().message());
}

std::optional<std::string> NoModelCatalogSources::api_key(const records::Account& account) {
  return account.credential;
}

Result<nlohmann::ordered_json> NoModelCatalogSources::acp_probe_models(records::HarnessId agent, std::string_view,
                                                                      const platform::EnvPairs&) {
  return Error(records::agent_display_name(records::harness_id_text(agent)) + " can't list its models here");
}

// Asks the agent for its session options and sorts them by category into effort levels and models.
// An error from the adapter returns before write_cache, so a failed probe leaves an existing cache
// file as it was.
Result<records::ModelCatalog> ModelCatalogs::probe_catalog(records::HarnessId agent, std::string_view account) {
  const std::string name = records::agent_display_name(records::harness_id_text(agent));
  auto options = TRY(m_services.sources.acp_probe_models(
      agent, "/tmp", m_services.accounts.account_agent_env(records::harness_id_text(agent), account)));
  const PublicModelLimits limits = m_services.sources.public_limits();
  records::ModelCatalog catalog;
  catalog.source = name + " session config options (ACP)";
  catalog.fetched = m_services.data.clock().now_unix_ms();
  if (options.is_array()) {
    for (const Json& option : options) {
      if (!option.is_object()) continue;
      const std::string category = base::string_or_empty(option, "category");
      const std::string id = base::string_or_empty(option, "id");
      const std::string current = base::string_or_empty(option, "currentValue");
      const auto choices = flatten_config_options(base::member_or_null(option, "options"));
      if (category == "thought_level") {
        catalog.effort_option_id = id;
        catalog.effort_default = current;
        // A later "thought_level" option replaces the levels of an earlier one, whereas the models
        // of several "model" options add up.
        catalog.effort_levels.clear();
        for (const auto& choice : choices)
          catalog.effort_levels.push_back(choice.value);
      } else if (category == "model") {
        catalog.model_option_id = id;
        for (const auto& choice : choices) {
          records::ModelInfo model;
          model.id = choice.value;
          // The label is cut from the name after its last slash, the group from the value before
          // its first one. A choice with "a/b/c" as both gives the label "c" and the group "a";
          // without a slash the label is the whole name and the group is empty.
          auto slash = choice.name.rfind('/');
          model.label = slash == std::string::npos ? choice.name : choice.name.substr(slash + 1);
          model.description = choice.description;
          auto first = choice.value.find('/');
          model.group = first == std::string::npos ? std::string() : choice.value.substr(0, first);
          if (auto found = model_id_base(limits, choice.value)) {
            // Zero means that the public catalogue gives no figure, so the field is left as it was
            // rather than set to a limit of 0.
            if (found->context != 0) model.context = found->context;
            if (found->output != 0) model.output = found->output;
            model.reasoning = found->reasoning;
          }
          model.is_default = choice.value == current;
          catalog.models.push_back(std::move(model));
        }
      }
    }
  }
  // An agent that reports no effort levels, or whose options aren't an array, gets the provider
  // table's levels instead.
  if (catalog.effort_levels.empty()) catalog.effort_levels = provider_effort_levels(agent, "");
  write_cache(agent, account, catalog);
  return catalog;
}

// The order of the routes matters: the account's kind is looked at before the agent, so a Claude
// account of kind "api" gets its provider's list and not Claude Code's account data.
Result<records::ModelCatalog> ModelCatalogs::model_catalog_for(records::HarnessId agent,
                                                               std::optional<std::string_view> account_given,
                                                               bool refresh) {
  const std::string account(account_name(account_given));
  const std::uint64_t now = m_services.data.clock().now_unix_ms();
  // Windows are applied on the way out, after write_cache has run. The cache file therefore holds
  // the catalogue without this step, and a window recorded later can still reach a cached copy.
  auto finish = [&](records::ModelCatalog catalog) -> Result<records::ModelCatalog> {
    return m_services.windows.apply_context_windows(std::move(catalog), agent, account);
  };
  auto fresh_cache = [&]() -> std::optional<records::ModelCatalog> {
    if (refresh) return std::nullopt;
    auto cached = read_cache(agent, account);
    if (cached && records::cached_catalog_usable(*cached, now, false)) return cached;
    return std::nullopt;
  };

  auto found = m_services.accounts.find_account(agent, account);
  if (found && found->kind == "api") {
    if (auto cached = fresh_cache()) return finish(std::move(*cached));
    // The key is put into a copy, so the account that was looked up keeps its own credential.
    records::Account keyed = *found;
    keyed.credential = m_services.sources.api_key(*found);
    const PublicModelLimits limits = m_services.sources.public_limits();
    auto built = TRY(provider_model_catalog(agent, keyed, limits, m_services.http, m_services.hosts, now));
    write_cache(agent, account, built);
    return finish(std::move(built));
  }
  // This route neither reads nor writes the cache file, so `refresh` has no effect on it.
  if (agent == records::HarnessId::Claude) {
    const PublicModelLimits limits = m_services.sources.public_limits();
    const Json cache = read_claude_account_cache(m_services.accounts, account_given, m_services.data.home(),
                                                 m_services.data.clock());
    const records::ClaudeResolved resolved = read_claude_resolved(m_services.data);
    ClaudeCatalogInputs inputs{limits, cache, resolved, m_services.claude_version.claude_cli_version(), account, now};
    return finish(claude_model_catalog(inputs));
  }
  if (auto cached = fresh_cache()) return finish(std::move(*cached));
  // During an update a cached copy of any age is served, even when `refresh` is set. A caller that
  // has just deleted the file, as a background refresh does, gets the updating message as an
  // error.
  if (m_services.sources.agent_update_running(agent)) {
    if (auto cached = read_cache(agent, account)) return finish(std::move(*cached));
    return Error(agent_updating_message(agent));
  }
  auto probed = TRY(shared_probe(agent, account));
  return finish(std::move(probed));
}

// The first caller for a key registers a future and runs the probe on its own thread; callers that
// arrive meanwhile block on that future and get the same result, be it a catalogue or an error.
Result<records::ModelCatalog> ModelCatalogs::shared_probe(records::HarnessId agent,
                                                          std::string_view account) {
  // The separator is added as a char, because a "\0" literal would append nothing. Without it,
  // "ab" with "c" and "a" with "bc" would share a key.
  std::string key = std::string(records::harness_id_text(agent)) + '\0' + std::string(account);
  std::promise<Result<records::ModelCatalog>> answer;
  std::shared_future<Result<records::ModelCatalog>> running;
  {
    // Lookup and insertion happen under one lock, so two callers can't both become the one that
    // probes. The lock ends before the probe starts, which lets other agents and accounts go on
    // meanwhile.
    std::lock_guard guard(m_probes_mutex);
    if (auto found = m_probes.find(key); found != m_probes.end())
      running = found->second;
    else
      m_probes.emplace(key, answer.get_future().share());
  }
  // Only a waiting caller has a valid future here; the one that registered the probe left
  // `running` empty and goes on to do the work.
  if (running.valid()) {
    m_services.data.log().line(fmt::format("[lumo] models for {} ({}): waiting for the probe under way",
                                           records::harness_id_text(agent), account));
    return running.get();
  }
  Result<records::ModelCatalog> probed = probe_catalog(agent, account);
  {
    // The entry is removed on failure too, so the next call probes anew. Waiting callers hold
    // their own copy of the shared future, so they still receive the answer set after the removal.
    std::lock_guard guard(m_probes_mutex);
    m_probes.erase(key);
  }
  answer.set_value(probed);
  return probed;
}

// Only agents other than Claude whose "default" account isn't of kind "api" are served here
// whatever the cache's age. The rest take the full route, where a cached provider list must still
// be young enough.
Result<records::ModelCatalog> ModelCatalogs::cached_model_catalog(records::HarnessId agent) {
  if (agent != records::HarnessId::Claude) {
    auto account = m_services.accounts.find_account(agent, "default");
    if (!(account && account->kind == "api"))
      if (auto cached = read_cache(agent, "default"))
        return m_services.windows.apply_context_windows(std::move(*cached), agent, "default");
  }
  return model_catalog_for(agent, std::nullopt, false);
}

// Goes through cached_model_catalog, so the answer may be old; the text of an error is dropped.
std::optional<records::ModelCatalog> ModelCatalogs::agent_model_catalog(records::HarnessId agent) {
  auto catalog = cached_model_catalog(agent);
  if (!catalog) return std::nullopt;
  return std::move(*catalog);
}

bool ModelCatalogs::note_context_window(records::HarnessId agent, std::string_view account,
                                        std::optional<std::string_view> model, std::uint64_t size) {
  return m_services.windows.record_context_window(agent, account, model, size);
}

std::optional<records::ModelCatalog> ModelCatalogs::model_catalog_for(records::HarnessId agent,
                                                                      std::string_view account, bool force) {
  // The explicit optional selects the overload that returns a Result. A plain string_view would
  // select this very method and recurse without end.
  auto catalog = model_catalog_for(agent, std::optional<std::string_view>(account), force);
  if (!catalog) return std::nullopt;
  return std::move(*catalog);
}

}  // namespace lumo::harness
