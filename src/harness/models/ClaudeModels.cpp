/*
 * Builds the list of models offered for a Claude Code account. claude_model_catalog works out the
 * plan tier, adds the fixed families labelled with their newest public version, adds the extra
 * options from the account cache, and last drops what the account's access list leaves out. The
 * public limits supply the newest id, while the resolved table tells which model the installed
 * Claude Code runs for an alias; when that one is older, its label wins and the description
 * announces the update. read_claude_resolved loads that table beforehand, so building the
 * catalogue works from its inputs and touches no file.
 */
#include "harness/models/ClaudeModels.h"

#include "base/Capitalize.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/models/ClaudeVersions.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::harness {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kOneMillion = 1'000'000;
constexpr std::uint64_t kCappedContext = 200'000;
// Claude Code resolves fable options itself from this version on.
constexpr std::string_view kFableResolvedSince = "2.1.273";
constexpr std::string_view kFableNeedsVersion = "2.1.321";
constexpr std::string_view kUpdatePrefix = "Newest on your Claude Code — ";

struct Family {
  std::string_view name;
  std::string_view description;
};
// The order here is the order in the catalogue. Each name serves both as the alias Claude Code
// accepts and as the family part of a public id, so "opus" has to match "claude-opus-...".
constexpr std::array<Family, 3> kFamilies = {{
    {"opus", "Most capable for complex work"},
    {"sonnet", "Balanced speed and capability"},
    {"haiku", "Fastest, for simple tasks"},
}};

std::optional<std::string> text_at(const Json& document, std::initializer_list<std::string_view> names) {
  const std::string* text = base::string_member_at(document, names);
  if (!text) return std::nullopt;
  return *text;
}

std::string_view without_one_million(std::string_view id) {
  while (id.ends_with("[1m]"))
    id.remove_suffix(4);
  return id;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// An organization type containing "max" is refined by the rate limit tier: a rate ending in
// "max_20x" is cut after its last "max_" to "20x" and gives "max_20x". A rate that doesn't end in
// "x" gives plain "max". A type with neither "max" nor "pro" is returned unchanged, which lets the
// caller still look for "team" or "enterprise" in it.
std::optional<std::string> plan_tier(const Json& cache) {
  auto type = text_at(cache, {"oauthAccount", "organizationType"});
  if (!type) return std::nullopt;
  if (contains(*type, "max")) {
    std::string rate = text_at(cache, {"oauthAccount", "organizationRateLimitTier"}).value_or("");
    std::string_view size = rate;
    if (auto at = size.rfind("max_"); at != std::string_view::npos) size.remove_prefix(at + 4);
    if (!size.empty() && size.ends_with('x')) return "max_" + std::string(size);
    return "max";
  }
  if (contains(*type, "pro")) return "pro";
  return type;
}

// Turns "claude-opus-4-5" into "Opus 4.5": the prefix and family are cut off, dashes become dots
// and at most two parts are kept, so a date behind them doesn't reach the label. Without a public
// id the label is the bare family name, "Opus".
std::string family_label(std::string_view family, const std::optional<std::string>& newest) {
  std::string label = base::capitalize_first(family);
  if (!newest) return label;
  std::string_view rest = *newest;
  while (rest.starts_with("claude-"))
    rest.remove_prefix(7);
  const std::string family_dash = std::string(family) + "-";
  while (rest.starts_with(family_dash))
    rest.remove_prefix(family_dash.size());
  std::string dotted(rest);
  std::ranges::replace(dotted, '-', '.');
  const auto parts = base::split(dotted, '.');
  std::string version(parts[0]);
  if (parts.size() > 1) version += "." + std::string(parts[1]);
  return label + " " + version;
}

// The label of the version the installed Claude Code runs for the alias, when it lags behind
// the newest public one.
std::optional<std::string> lagging_label(const records::ClaudeResolved& resolved, std::string_view account,
                                         std::string_view alias, const std::optional<std::string>& newest) {
  if (!newest) return std::nullopt;
  // The table is keyed by account and alias together, such as "default|opus", because two accounts
  // may get different models for one alias.
  auto ran = resolved.find(std::string(account) + "|" + std::string(alias));
  // claude_model_older is also false when an id doesn't parse or the families differ, so such an
  // entry leaves the newest label in place.
  if (ran == resolved.end() || !claude_model_older(ran->second, *newest)) return std::nullopt;
  return claude_model_label(ran->second);
}

// Keeps a limit of 0 from being shown as a real size: the field stays as it was, which is empty
// for a new entry.
void set_if_nonzero(std::optional<std::uint64_t>& field, std::uint64_t value) {
  if (value != 0) field = value;
}

}  // namespace

std::optional<std::string> anthropic_prefixed_model(const PublicModelLimits& limits, std::string_view family) {
  constexpr std::string_view kAnthropic = "anthropic/";
  // The family must directly follow "claude-" and end at a dash, so neither "claude-3-5-sonnet"
  // nor a longer family name that merely begins with the wanted one matches.
  const std::string wanted = "claude-" + std::string(family) + "-";
  std::optional<std::string_view> newest;
  // The map is sorted, so the walk starts at the first "anthropic/" key and stops at the first key
  // without that prefix. The views kept in `newest` point into those keys and are copied into a
  // string on return.
  for (auto it = limits.by_path.lower_bound(kAnthropic); it != limits.by_path.end() && it->first.starts_with(kAnthropic);
       ++it) {
    std::string_view rest = std::string_view(it->first).substr(kAnthropic.size());
    if (!rest.starts_with(wanted)) continue;
    // Dated snapshots (claude-opus-4-5-20251101) are never the alias's newest.
    if (rest.size() >= 25 && base::is_ascii_digit(rest.back())) continue;
    if (!newest || rest > *newest) newest = rest;
  }
  if (!newest) return std::nullopt;
  return std::string(*newest);
}

std::optional<std::string> claude_model_label(std::string_view id) {
  auto parsed = parse_claude_model_id(id);
  if (!parsed) return std::nullopt;
  std::string label = base::capitalize_first(parsed->family) + " ";
  for (std::size_t i = 0; i < parsed->version.size(); ++i)
    label += (i == 0 ? "" : ".") + std::to_string(parsed->version[i]);
  return label;
}

records::ModelCatalog claude_model_catalog(const ClaudeCatalogInputs& in) {
  const Json& cache = in.account_cache;
  const std::optional<std::string> tier = plan_tier(cache);
  // An unknown tier falls to sonnet as the default and, below, to the capped context.
  const std::string_view default_family = tier && tier->starts_with("max") ? "opus" : "sonnet";
  const bool full_context = tier && (tier->starts_with("max") || contains(*tier, "team") || contains(*tier, "enterprise"));
  std::vector<std::string> access;
  if (cache.is_object())
    if (auto list = cache.find("modelAccessCache"); list != cache.end() && list->is_array())
      for (const Json& name : *list)
        if (name.is_string()) access.push_back(name.get<std::string>());
  records::ClaudeResolved resolved;
  // The table counts only when its "_cli" entry equals the installed version, since after an
  // update the aliases may stand for other models. Otherwise `resolved` stays empty and nothing is
  // reported as lagging. The "_cli" entry is erased because it is no alias.
  if (auto cli = in.resolved.find("_cli"); in.version && cli != in.resolved.end() && cli->second == *in.version) {
    resolved = in.resolved;
    resolved.erase("_cli");
  }

  records::ModelCatalog catalog;
  auto& models = catalog.models;
  for (const Family& family : kFamilies) {
    const auto newest = anthropic_prefixed_model(in.limits, family.name);
    const auto limits = newest ? model_id_base(in.limits, "anthropic/" + *newest) : std::nullopt;
    const std::string newest_label = family_label(family.name, newest);
    records::ModelInfo entry{std::string(family.name), newest_label, std::string(family.description), "Claude",
                             {}, {}, true, family.name == default_family};
    if (auto lagging = lagging_label(resolved, in.account, family.name, newest)) {
      entry.label = *lagging;
      entry.description = std::string(kUpdatePrefix) + newest_label + " needs an update";
    }
    if (limits) {
      // Outside the max, team and enterprise tiers, and for haiku on every tier, a listed context
      // of 1,000,000 is shown as 200,000. A listed context below the cap stays as it is.
      const bool capped = !(full_context && family.name != "haiku");
      set_if_nonzero(entry.context, capped ? std::min(limits->context, kCappedContext) : limits->context);
      set_if_nonzero(entry.output, limits->output);
    }
    // Copied rather than moved, because the 1M variant below still reads the id, label and output
    // of this entry.
    models.push_back(entry);
    // The variant depends on the public limit and not on the tier, so a capped plan gets "opus"
    // with 200,000 and "opus[1m]" with 1,000,000 side by side. It is never the default.
    if (limits && limits->context >= kOneMillion && family.name != "haiku") {
      records::ModelInfo wide{entry.id + "[1m]", entry.label + " · 1M", "1M-token context window", "Claude",
                              kOneMillion, entry.output, true, false};
      models.push_back(std::move(wide));
    }
  }

  // An unknown version does not count as old. Versions compare by number, so "2.1.99" is older
  // than "2.1.273".
  const bool old_claude_code = in.version && version_older_than(*in.version, kFableResolvedSince);
  if (const Json* options = base::find_member(cache, "additionalModelOptionsCache");
      options && options->is_array()) {
    for (const Json& option : *options) {
      const std::string value = text_at(option, {"value"}).value_or("");
      const std::string label = text_at(option, {"label"}).value_or(value);
      const std::string description = text_at(option, {"description"}).value_or("");
      const std::string_view trimmed = base::trim(value);
      const bool fable_like = trimmed.starts_with("claude-fable-") || without_one_million(trimmed) == "fable";
      records::ModelInfo entry{value, label, description, "Claude", {}, {}, true, false};
      std::optional<std::string> newest_fable;
      if (fable_like && !old_claude_code) {
        newest_fable = anthropic_prefixed_model(in.limits, "fable");
        const std::string newest_label =
            newest_fable ? claude_model_label(*newest_fable).value_or("Fable") : std::string("Fable");
        // The various fable ids and the "[1m]" form collapse into one alias. This has to come
        // before the duplicate check below, which then keeps the first fable option and skips the
        // rest.
        entry.id = "fable";
        if (auto lagging = lagging_label(resolved, in.account, "fable", newest_fable)) {
          entry.label = *lagging;
          entry.description = std::string(kUpdatePrefix) + newest_label + " needs an update";
        } else {
          entry.label = newest_label;
          // The separator is four bytes long in UTF-8, as the middle dot takes two; the text after
          // its first occurrence is kept.
          auto dot = description.find(" · ");
          entry.description = dot == std::string::npos ? description : description.substr(dot + 4);
        }
      }
      if (entry.id.empty() ||
          std::ranges::any_of(models, [&](const records::ModelInfo& model) { return model.id == entry.id; }))
        continue;
      // The "[1m]" suffix is cut here because model_id_base strips it for its `by_id` lookup but
      // not for `by_path`.
      const std::string base_id =
          entry.id == "fable" ? newest_fable.value_or("") : std::string(without_one_million(entry.id));
      const auto limits = model_id_base(in.limits, "anthropic/" + base_id);
      if (entry.id.ends_with("[1m]"))
        entry.context = kOneMillion;
      else if (limits)
        set_if_nonzero(entry.context, limits->context);
      if (limits) set_if_nonzero(entry.output, limits->output);
      models.push_back(std::move(entry));
    }
  }

  // Runs after every entry has been added, so it covers families and options alike. An empty
  // access list means no restriction, and a listed "opus" also admits "opus[1m]".
  if (!access.empty())
    std::erase_if(models, [&](const records::ModelInfo& model) {
      return std::ranges::find(access, model.id) == access.end() &&
             std::ranges::find(access, without_one_million(model.id)) == access.end();
    });

  catalog.effort_levels = {"low", "medium", "high", "xhigh", "max"};
  catalog.source = "Claude Code account cache (~/.claude.json)";
  catalog.tier = tier;
  catalog.fetched = in.fetched;
  // This threshold is separate from the one for fable options: 2.1.280 is past 2.1.273 and still
  // gets the note. An unknown version gets none.
  if (in.version && version_older_than(*in.version, kFableNeedsVersion))
    catalog.update_note = fmt::format("{} needs Claude Code {} or newer", "Fable 5.2", kFableNeedsVersion);
  catalog.agent_version = in.version;
  return catalog;
}

std::optional<std::filesystem::path> claude_resolved_path(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return std::nullopt;
  return *root / "cache" / "claude-resolved.json";
}

// A missing folder, unreadable file or unparsable text all give an empty table, with which
// claude_model_catalog simply labels the aliases by their newest public version.
records::ClaudeResolved read_claude_resolved(const platform::DataFolder& data) {
  auto path = claude_resolved_path(data);
  if (!path) return {};
  auto text = platform::read_file_retry(*path, data.clock());
  if (!text) return {};
  auto table = records::parse_claude_resolved_json(*text);
  return table ? std::move(*table) : records::ClaudeResolved{};
}

}  // namespace lumo::harness
