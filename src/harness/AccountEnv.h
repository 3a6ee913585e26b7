// The environment an agent process gets under one of the user's accounts for it (a Codex account
// with a folder of its own gets its `CODEX_HOME`, an OpenCode one its `XDG_DATA_HOME`). The
// accounts themselves are not kept yet: until they are, every agent runs with the user's own
// environment, which NoAccounts stands for.
#pragma once

#include "platform/ProcessCommand.h"

#include <optional>
#include <string_view>

namespace lumo::harness {

class AccountEnv {
 public:
  virtual ~AccountEnv() = default;
  // The (name, value) variables added for `agent` (a harness id) under the named account, or
  // under the agent's default account without one.
  virtual platform::EnvPairs account_agent_env(std::string_view agent,
                                               std::optional<std::string_view> account) const = 0;
};

// No accounts: nothing is added.
class NoAccounts final : public AccountEnv {
 public:
  platform::EnvPairs account_agent_env(std::string_view, std::optional<std::string_view>) const override {
    return {};
  }
};

}  // namespace lumo::harness
