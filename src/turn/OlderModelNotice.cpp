/*
 * Decides whether to tell the user that a chat ran on an older Claude model than it asked for, and
 * words that notice. older_model_notice rules out cases one by one, from an unreadable model id
 * through keys already asked to a configured model that is not newer, and builds the text only
 * when none applies. It changes no state: claude_older_asked returns a setting with the notice's
 * key added, and that list silences the same notice later.
 */
#include "turn/OlderModelNotice.h"

#include "base/Text.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ClaudeModels.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

namespace {

// The Claude Code versions that first run a model, in the order they are looked at.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kMinimumVersions = {{
    {"Fable 5.2", "2.1.321"},
    {"Opus 5.5", "2.1.280"},
}};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::to_lower(a) == base::to_lower(b);
}

std::string label_of(std::string_view id) { return harness::claude_model_label(id).value_or(std::string(id)); }

// A listed model is measured against its own minimum; an unlisted one borrows the first row the
// installed version is too old for. With version 2.1.300, "Opus 5.5" already has its 2.1.280, so
// the text only says an update brings it, while an unlisted label gets the sentence naming Fable
// 5.2 and 2.1.321.
std::string tail_text(std::string_view configured, std::optional<std::string_view> version) {
  if (!version) return fmt::format("Updating Claude Code brings {}.", configured);
  const std::pair<std::string_view, std::string_view>* row = nullptr;
  for (const auto& candidate : kMinimumVersions)
    if (equal_ignoring_ascii_case(candidate.first, configured)) row = &candidate;
  if (row) {
    if (!harness::version_older_than(*version, row->second)) row = nullptr;
  } else {
    for (const auto& candidate : kMinimumVersions)
      if (harness::version_older_than(*version, candidate.second)) {
        row = &candidate;
        break;
      }
  }
  if (row)
    return fmt::format("Your Claude Code ({}) is older — {} needs Claude Code {} or newer.", *version, row->first,
                       row->second);
  return fmt::format("Your Claude Code ({}) doesn't run {} yet — an update brings it.", *version, configured);
}

}  // namespace

std::optional<OlderModelNotice> older_model_notice(const OlderModelFacts& facts) {
  auto used = harness::parse_claude_model_id(facts.used);
  if (!used || !facts.configured) return std::nullopt;
  if (!facts.catalogue_has_family || !facts.catalogue_has_family(used->family)) return std::nullopt;
  const std::string key = fmt::format("{}@{}", facts.sid, facts.version.value_or("?"));
  const Json& setting = facts.claude_older;
  if (setting.is_object()) {
    if (auto asked = setting.find("asked"); asked != setting.end() && asked->is_array())
      for (const Json& entry : *asked)
        if (entry.is_string() && entry.get_ref<const std::string&>() == key) return std::nullopt;
    // The keep choice can only match a known version; without one, just the asked list can silence
    // the notice.
    if (auto keep = setting.find("keep"); facts.version && keep != setting.end() && keep->is_string() &&
                                          keep->get_ref<const std::string&>() == *facts.version)
      return std::nullopt;
  }
  std::string_view configured = *facts.configured;
  // Cuts the id at the marker, so "claude-opus-5-5[1m]" is compared and labelled as
  // "claude-opus-5-5".
  if (auto bracket = configured.find("[1m]"); bracket != std::string_view::npos)
    configured = configured.substr(0, bracket);
  const auto words = base::split(configured, '-');
  if (words.size() < 2) return std::nullopt;
  // The family is the second word, "opus" in "claude-opus-5-5"; an id built in another order gets
  // no notice.
  const std::string_view family = words[1];
  if (family != "opus" && family != "haiku" && family != "fable" && family != "sonnet") return std::nullopt;
  if (!harness::claude_model_older(facts.used, configured)) return std::nullopt;

  OlderModelNotice notice;
  notice.used = label_of(facts.used);
  notice.newer = label_of(configured);
  notice.text = fmt::format("This chat runs {}. {}", notice.used, tail_text(notice.newer, facts.version));
  notice.key = key;
  return notice;
}

Json claude_older_asked(const Json& claude_older, std::string_view key) {
  Json asked = Json::array();
  Json keep = nullptr;
  if (claude_older.is_object()) {
    if (auto found = claude_older.find("asked"); found != claude_older.end() && found->is_array()) asked = *found;
    if (auto found = claude_older.find("keep"); found != claude_older.end()) keep = *found;
  }
  // The new key goes last and the oldest leave first: with 300 stored, the push makes 301 and the
  // first is erased.
  asked.push_back(std::string(key));
  while (asked.size() > kOlderModelAskedKept) asked.erase(asked.begin());
  Json value = Json::object();
  value["keep"] = std::move(keep);
  value["asked"] = std::move(asked);
  return value;
}

}  // namespace lumo::turn
