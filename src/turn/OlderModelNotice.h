// The notice shown when Claude Code ran an older model than the chat asks for (an installed
// Claude Code that does not know the chat's model yet runs the newest it knows): once per chat and
// installed Claude Code version, never for the version the user chose to keep. What was asked is
// kept in the settings' "claude_older" {"keep", "asked"}.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

inline constexpr std::size_t kOlderModelAskedKept = 300;

struct OlderModelFacts {
  std::string_view sid;
  std::string_view used;                     // the model id Claude Code reported
  std::optional<std::string_view> configured;  // the chat's model
  std::optional<std::string_view> version;     // the installed Claude Code version
  const nlohmann::ordered_json& claude_older;  // the setting; anything but an object counts as {}
  // Whether the public model catalogue lists a newest model of the family.
  std::function<bool(std::string_view family)> catalogue_has_family;
};

struct OlderModelNotice {
  std::string text;   // "This chat runs {used}. {tail}"
  std::string used;   // the label of the model Claude Code ran
  std::string newer;  // the label of the chat's model
  std::string key;    // "<chat id>@<version, or ?>"
};

std::optional<OlderModelNotice> older_model_notice(const OlderModelFacts& facts);

// The setting with `key` added to its "asked" list (only the last 300 kept) and "keep" as it was.
nlohmann::ordered_json claude_older_asked(const nlohmann::ordered_json& claude_older, std::string_view key);

}  // namespace lumo::turn
