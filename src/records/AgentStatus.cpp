#include "records/AgentStatus.h"

#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

template <>
struct RecordKeys<AuthStatus> {
  static constexpr std::string_view name = "AuthStatus";
  static constexpr auto fields =
      std::make_tuple(key("kind", &AuthStatus::kind), key("detail", &AuthStatus::detail));
};

template <>
struct RecordKeys<OtherCopy> {
  static constexpr std::string_view name = "OtherCopy";
  static constexpr auto fields =
      std::make_tuple(key("version", &OtherCopy::version), key("install", &OtherCopy::install),
                      key("path", &OtherCopy::path));
};

template <>
struct RecordKeys<HarnessStatus> {
  static constexpr std::string_view name = "HarnessStatus";
  static constexpr auto fields = std::make_tuple(
      key("id", &HarnessStatus::id), key("name", &HarnessStatus::name),
      key("installed", &HarnessStatus::installed), key("path", &HarnessStatus::path),
      key("version", &HarnessStatus::version), key("auth", &HarnessStatus::auth),
      key("store_present", &HarnessStatus::store_present), key("account", &HarnessStatus::account),
      key("uses_acp", &HarnessStatus::uses_acp),
      key("eligible_subscriptions", &HarnessStatus::eligible_subscriptions),
      key("install_hint", &HarnessStatus::install_hint), key("login_command", &HarnessStatus::login_command),
      key("login_hint", &HarnessStatus::login_hint), key("needs_node", &HarnessStatus::needs_node),
      key("node_hint", &HarnessStatus::node_hint), key("connect_in_app", &HarnessStatus::connect_in_app),
      key("update", &HarnessStatus::update), key("models_need_sign_in", &HarnessStatus::models_need_sign_in),
      key("update_command", &HarnessStatus::update_command), key("also", &HarnessStatus::also),
      key("broken", &HarnessStatus::broken), key("broken_needs", &HarnessStatus::broken_needs),
      key("install", &HarnessStatus::install), key("reinstall_command", &HarnessStatus::reinstall_command));
};

AuthStatus not_logged_in() {
  return {"none", "not logged in"};
}

HarnessFacts harness_facts(HarnessId id) {
  switch (id) {
    case HarnessId::Claude:
      return {"Claude Code", "browser login with your Claude account", {"Claude Pro/Max"}, false, false,
              false};
    case HarnessId::Codex:
      return {"Codex", "browser login with your ChatGPT account", {"ChatGPT (Free, Plus, Pro)"}, true, false,
              true};
    case HarnessId::Gemini:
      return {"Antigravity",
              "sign in with your Google account in the browser",
              {"Google account (Free, AI Pro, Ultra)"},
              true,
              true,
              true};
    case HarnessId::OpenCode:
      return {"OpenCode",
              "pick a provider (ChatGPT / Copilot / API key)",
              {"ChatGPT Plus/Pro", "GitHub Copilot"},
              true,
              false,
              false};
    case HarnessId::Cursor:
      return {"Cursor", "browser login with your Cursor account", {"Cursor"}, true, false, true};
    case HarnessId::Pi:
      return {"pi", "then type /login", {"Claude Pro/Max", "ChatGPT Plus/Pro", "GitHub Copilot"}, true, false,
              true};
  }
  return harness_facts(HarnessId::Claude);
}

HarnessStatus harness_status_for(HarnessId id) {
  HarnessFacts facts = harness_facts(id);
  HarnessStatus status;
  status.id = id;
  status.name = std::string(facts.name);
  status.login_hint = std::string(facts.login_hint);
  for (auto subscription : facts.eligible_subscriptions)
    status.eligible_subscriptions.emplace_back(subscription);
  status.uses_acp = facts.uses_acp;
  status.connect_in_app = facts.connect_in_app;
  status.models_need_sign_in = facts.models_need_sign_in;
  return status;
}

nlohmann::ordered_json harness_status_to_value(const HarnessStatus& status) {
  return to_json_value(status);
}

std::string write_harness_status_list_json(const std::vector<HarnessStatus>& list) {
  return to_json_text(list);
}

}  // namespace lumo::records
