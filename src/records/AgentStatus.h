// Each coding agent's state as the front end sees it (installed, version, sign-in, other copies, the
// commands that install, update, repair or sign it in). Sent only; never stored or read back.
#pragma once

#include "records/HarnessId.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct AuthStatus {
  std::string kind;  // "subscription", "api_key", "unknown" or "none"
  std::string detail;

  bool operator==(const AuthStatus&) const = default;
};

// The sign-in state of an agent nobody is signed in to.
AuthStatus not_logged_in();

// Another copy of the agent's program found on the machine.
struct OtherCopy {
  std::optional<std::string> version;
  std::string install;  // install-kind word, as HarnessStatus::install
  std::string path;

  bool operator==(const OtherCopy&) const = default;
};

struct HarnessStatus {
  HarnessId id = HarnessId::Claude;
  std::string name;
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  AuthStatus auth = not_logged_in();
  bool store_present = false;  // the agent's own session store exists
  std::optional<std::string> account;
  bool uses_acp = false;
  std::vector<std::string> eligible_subscriptions;
  std::string install_hint;
  std::string login_command;
  std::string login_hint;
  bool needs_node = false;
  std::string node_hint;
  bool connect_in_app = false;
  std::optional<std::string> update;
  bool models_need_sign_in = false;
  std::string update_command;
  std::vector<OtherCopy> also;
  std::optional<std::string> broken;
  std::optional<std::string> broken_needs;  // "git", "git_path" or "node"
  std::string install;                      // e.g. "npm", "Homebrew", "installer", "app"
  std::string reinstall_command;

  bool operator==(const HarnessStatus&) const = default;
};

// What is fixed per agent, whatever the detection finds.
struct HarnessFacts {
  std::string_view name;
  std::string_view login_hint;
  std::vector<std::string_view> eligible_subscriptions;
  bool uses_acp;
  bool connect_in_app;
  bool models_need_sign_in;
};
HarnessFacts harness_facts(HarnessId id);
// A status with the agent's fixed fields filled in and nothing detected yet.
HarnessStatus harness_status_for(HarnessId id);

// All 24 keys in order, absent values as null.
nlohmann::ordered_json harness_status_to_value(const HarnessStatus& status);
// A compact array, in the order given: the reply of the agent status commands.
std::string write_harness_status_list_json(const std::vector<HarnessStatus>& list);

}  // namespace lumo::records
