// Whether an agent's tool call only runs one of Lumo's own helper tools (or reads the helper
// skill file), so its permission passes without a card. The check itself is the harness's
// HelperTrust: exactly one simple command of the installed helper copy, with no ";", "&&", "|",
// "$()", backticks or redirections; anything else asks the user.
#pragma once

#include "harness/registry/OwnHelperCalls.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

class OwnToolCheck {
 public:
  virtual ~OwnToolCheck() = default;
  virtual bool is_own_tool_call(const harness::HelperToolCall& call) = 0;
};

// A Claude Code tool call ("Bash" or "PowerShell" with its command, "Read" with its file) as the
// check sees it; nullopt for every other tool, which is never the helper's.
std::optional<harness::HelperToolCall> claude_helper_call(std::string_view tool_name,
                                                          const nlohmann::ordered_json& input);

// Whether the permission request (tool name and input) only runs Lumo's helper or reads its skill.
bool is_own_helper_request(OwnToolCheck& own, std::string_view tool_name, const nlohmann::ordered_json& input);

// The check over the app's HelperTrust, the user's home folder and the helper program the copies
// must equal; without a known helper program nothing passes.
class TrustedHelperCheck final : public OwnToolCheck {
 public:
  TrustedHelperCheck(harness::HelperTrust& trust, std::string home, std::optional<std::filesystem::path> helper)
      : m_trust(trust), m_home(std::move(home)), m_helper(std::move(helper)) {}
  bool is_own_tool_call(const harness::HelperToolCall& call) override {
    return m_helper && m_trust.is_own_helper_call(call, m_home, *m_helper);
  }

 private:
  harness::HelperTrust& m_trust;
  std::string m_home;
  std::optional<std::filesystem::path> m_helper;
};

}  // namespace lumo::turn
