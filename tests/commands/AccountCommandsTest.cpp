/*
 * Calls the account and connection commands by name through a running bridge, with JSON arguments,
 * and checks the value or the error text that the front end would get. Behind the bridge stand a
 * real account store and a real vault whose secrets are kept in memory, so a change made by one
 * command is seen by the next. The commands reach these objects through the pointers in
 * `stand_ins`. The fixture sets those for the store and the sign-in; a test that needs model
 * catalogues or a usage probe sets its own before the first command that uses it.
 */
#include "commands/AccountCommands.h"

#include "BridgeCommandFixture.h"
#include "HeldPort.h"
#include "MemoryVaultStore.h"
#include "TempDir.h"
#include "harness/accounts/AccountSignIn.h"
#include "harness/accounts/AccountStore.h"
#include "harness/accounts/ApiCosts.h"
#include "harness/accounts/UsageRefresh.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ContextWindowTable.h"
#include "harness/models/ModelCatalogs.h"
#include "platform/ProgramContext.h"
#include "platform/SystemInfo.h"
#include "platform/Vault.h"
#include "records/Usage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::json;

class AccountCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    std::filesystem::create_directories(home / ".lumo");  // the vault's lock lives there
    // The store and the sign-in are put in place before the commands are registered, and the
    // commands before the bridge starts to take calls.
    stand_ins.account_store = &store;
    stand_ins.sign_in = &sign_in;
    add_account_commands(*registry);
    start_bridge();
  }
  // Reads the names through the command and not from the store, so the order is the one the front
  // end shows.
  std::vector<std::string> names(const std::string& harness) {
    std::vector<std::string> found;
    for (const json& account : value("accounts_list", {{"harness", harness}})) found.push_back(account["name"]);
    return found;
  }

  // The connections' keys go into a vault of their own.
  testing::MemoryVaultStore vault_store;
  // The order of these members matters: the vault uses `vault_store`, the account store holds the
  // vault's address and the sign-in refers to the store. Each has to be built before its user and
  // is destroyed after it.
  platform::Vault vault{vault_store, home / ".lumo" / "vault", clock, log};
  harness::AccountStore store{harness::AccountStoreOptions{.home = home.path(), .vault = &vault}, clock, log};
  // An empty environment and paths that don't exist keep the programs and variables of the machine
  // running the test out of it.
  harness::AccountSignIn sign_in{store,
                                 platform::ProgramContext{platform::SearchRules::posix(), platform::EnvVars::of({}),
                                                          "/nonexistent", home.path(),
                                                          platform::LoginEnvironment("/nonexistent/environment", {},
                                                                                     clock),
                                                          nullptr, &clock, &log},
                                 harness::AccountSignInOptions{}};
};

TEST_F(AccountCommandsTest, DefaultsOfNewChatsFollowTheSettings) {
  struct Case {
    json setting;
    std::string agent;
  };
  // "antigravity" is another name for gemini. A value that is not text, such as 7, gives claude
  // instead of an error.
  const Case cases[] = {{"antigravity", "gemini"}, {"codex", "codex"}, {"Claude", "claude"}, {7, "claude"}};
  for (const Case& c : cases) {
    // The setting is written while the bridge runs, so the command has to read it on each call.
    ASSERT_TRUE(data.write_config_value("default_agent", c.setting));
    json defaults = value("agent_defaults", json::object());
    EXPECT_EQ(defaults["default_agent"], c.agent) << c.setting.dump();
    ASSERT_EQ(defaults["agents"].size(), 6u);
    EXPECT_EQ(defaults["agents"]["claude"], (json{{"model", "opus"}, {"effort", "medium"}}));
    // An agent without a default model still has both keys, with null as their value.
    EXPECT_EQ(defaults["agents"]["pi"], (json{{"model", nullptr}, {"effort", nullptr}}));
  }
}

TEST_F(AccountCommandsTest, ConnectionsAreAddedListedWithoutTheirKeyReorderedAndRemoved) {
  EXPECT_EQ(value("connection_providers", {{"harness", "cursor"}}), json::array());
  // An unknown harness gives an empty list here, while accounts_list refuses the same name with an
  // error.
  EXPECT_EQ(value("connection_providers", {{"harness", "foo"}}), json::array());
  EXPECT_EQ(value("connection_providers", {{"harness", "codex"}}).front(), "openai");
  // The default account is listed before anything was added.
  EXPECT_EQ(names("codex"), std::vector<std::string>{"default"});

  json added = value("connection_add", {{"harness", "codex"},
                                        {"name", "work"},
                                        {"provider", "openrouter"},
                                        {"credential", "sk-or-secret"},
                                        {"models", {"openai/gpt-5"}}});
  EXPECT_EQ(added["name"], "work");
  EXPECT_EQ(added["kind"], "api");
  // A new connection goes to the front of the list, before the default account.
  EXPECT_EQ(names("codex"), (std::vector<std::string>{"work", "default"}));
  // The whole answer is searched as text, so the key would be found under any member name.
  EXPECT_EQ(value("accounts_list", {{"harness", "codex"}}).dump().find("sk-or-secret"), std::string::npos);
  // The vault entry is named after the harness and the connection.
  EXPECT_EQ(vault.vault_get("account:codex:work"), "sk-or-secret");
  // Only the vault holds the key: not the accounts file, the settings or a line of the log.
  for (const char* file : {"accounts.json", "config.json"})
    if (std::filesystem::exists(home / ".lumo" / file)) {
      // A file that was not written is skipped; one that exists must not contain the key.
      EXPECT_EQ(lumo::testing::read_text(home / ".lumo" / file).find("sk-or-secret"), std::string::npos) << file;
    }
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("sk-or-secret"), std::string::npos) << line;

  // Past either end of the list nothing moves; one place later swaps the two.
  EXPECT_EQ(value("account_shift", {{"harness", "codex"}, {"name", "work"}, {"delta", -1}}), json());
  EXPECT_EQ(names("codex"), (std::vector<std::string>{"work", "default"}));
  // work moves from place 0 to place 1, and default takes place 0.
  EXPECT_EQ(value("account_shift", {{"harness", "codex"}, {"name", "work"}, {"delta", 1}}), json());
  EXPECT_EQ(names("codex"), (std::vector<std::string>{"default", "work"}));
  EXPECT_EQ(value("account_reset", {{"harness", "codex"}, {"name", "work"}}), json());
  EXPECT_EQ(value("account_status", {{"harness", "codex"}, {"name", "work"}}), true);  // a connection
  // An unknown name answers false and is not an error, unlike in account_shift and account_remove.
  EXPECT_EQ(value("account_status", {{"harness", "codex"}, {"name", "nobody"}}), false);

  EXPECT_EQ(value("account_remove", {{"harness", "codex"}, {"name", "work"}}), json());
  EXPECT_EQ(names("codex"), std::vector<std::string>{"default"});
}

// The pickers read a connection's models from the catalogue kept for hours: what they list follows
// a change of the connection, and a new connection under a removed one's name.
TEST_F(AccountCommandsTest, AConnectionsModelListFollowsItsChanges) {
  // No outside source of models and no Claude version: what the lists hold can come only from the
  // connection itself.
  harness::NoModelCatalogSources sources;
  harness::ContextWindowTable windows{data, store};
  harness::ClaudeCliVersion version{clock, [] { return std::optional<std::string>(); }};
  harness::ModelCatalogs catalogs{{data, store, windows, version, *stand_ins.http, {}, sources}};
  // The commands must work on the same catalogues that `listed` reads, or their changes could not
  // be seen there.
  stand_ins.catalogs = &catalogs;
  // A server that refuses connections: the list is the hand-added ids alone.
  const lumo::testing::HeldPort down;
  // Without a refresh a kept list may be used, which is the case to test: a list kept from before
  // a change would still show the old id. A failed read gives an empty list and so fails the
  // comparison.
  auto listed = [&] {
    std::vector<std::string> ids;
    auto catalog =
        catalogs.model_catalog_for(records::HarnessId::OpenCode, std::optional<std::string_view>("lab"),
                                   /*refresh=*/false);
    if (catalog)
      for (const records::ModelInfo& model : catalog->models)
        ids.push_back(model.id);
    return ids;
  };
  const json lab = {{"harness", "opencode"}, {"name", "lab"}};
  // `args` is a copy, so `lab` stays as it is for the next call. On equal names the members of
  // `more` win.
  auto with = [&](json args, const json& more) {
    args.update(more);
    return args;
  };

  value("connection_add",
        with(lab, {{"provider", "custom"}, {"baseUrl", down.url()}, {"models", {"first"}}}));
  EXPECT_EQ(listed(), std::vector<std::string>{"first"});
  // Only the models are given; the provider and address stay those of the connection.
  value("connection_update", with(lab, {{"models", {"second"}}}));
  EXPECT_EQ(listed(), std::vector<std::string>{"second"});
  value("account_remove", lab);
  value("connection_add",
        with(lab, {{"provider", "custom"}, {"baseUrl", down.url()}, {"models", {"third"}}}));
  // The name is the same as that of the removed connection, so a list kept under the name alone
  // would still give "second".
  EXPECT_EQ(listed(), std::vector<std::string>{"third"});
}

TEST_F(AccountCommandsTest, BadRequestsAreRefusedWithTheirOwnTexts) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Harness names must match in case, so "Claude" is unknown. `delta` has to be a whole number of
  // 32 bits: 2147483648 is one more than the largest. A missing `models` is refused as a missing
  // argument, while an empty list is accepted and lets the call get as far as the check of the
  // harness and provider. connection_update takes a call without `models`, so its error is about
  // the unknown name.
  const Case cases[] = {
      {"accounts_list", {{"harness", "foo"}}, "unknown harness foo"},
      {"account_status", {{"harness", "Claude"}, {"name", "default"}}, "unknown harness Claude"},
      {"account_remove", {{"harness", "claude"}, {"name", "default"}}, "the default account can't be removed"},
      {"account_remove", {{"harness", "claude"}, {"name", "ghost"}}, "no account \"ghost\""},
      {"account_shift", {{"harness", "claude"}, {"name", "ghost"}, {"delta", 1}}, "no account \"ghost\""},
      {"account_shift", {{"harness", "claude"}, {"name", "default"}, {"delta", 1.5}},
       "invalid args `delta` for command `account_shift`: invalid type: floating point `1.5`, expected i32"},
      {"account_shift", {{"harness", "claude"}, {"name", "default"}, {"delta", 2147483648}},
       "invalid args `delta` for command `account_shift`: invalid value: integer `2147483648`, expected i32"},
      {"connection_add", {{"harness", "codex"}, {"name", "w"}, {"provider", "openai"}},
       "invalid args `models` for command `connection_add`: command connection_add missing required key models"},
      {"connection_add", {{"harness", "cursor"}, {"name", "w"}, {"provider", "openai"}, {"models", json::array()}},
       "Cursor's CLI only supports its own account"},
      {"connection_add", {{"harness", "codex"}, {"name", "w"}, {"provider", "google"}, {"models", json::array()}},
       "Codex can't use provider google"},
      {"connection_update", {{"harness", "codex"}, {"name", "ghost"}}, "no API connection \"ghost\""},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
}

// The front end's refresh of an account's plan limits answers the probe's reading, or its text.
class AnsweringProbe final : public harness::AccountUsageProbe {
 public:
  Result<records::Usage> probe_account_usage(records::HarnessId agent, std::string_view account) override {
    // Noted before the account is checked, so a request that fails is in the list too.
    asked.push_back(std::string(records::harness_id_text(agent)) + ":" + std::string(account));
    if (account != "work") return Error("no such account");
    records::Usage usage;
    // Only this window is set; the others have to come out as null in the answer.
    usage.five_hour = records::Window{12.0, 1'700'000'000'000};
    usage.at = 5;
    usage.source = "refresh";
    return usage;
  }
  std::vector<std::string> asked;
};

TEST_F(AccountCommandsTest, AnAccountsLimitsAreAskedForAndTheSpendingIsListed) {
  AnsweringProbe probe;
  stand_ins.usage_probe = &probe;
  EXPECT_EQ(value("account_usage_refresh", {{"harness", "codex"}, {"name", "work"}}),
            json::parse(R"({"five_hour":{"pct":12.0,"resets_at":1700000000000},"seven_day":null,"month":null,
                            "at":5,"status":null,"source":"refresh"})"));
  // The probe's error text reaches the caller unchanged.
  EXPECT_EQ(error("account_usage_refresh", {{"harness", "codex"}, {"name", "ghost"}}), "no such account");
  EXPECT_EQ(error("account_usage_refresh", {{"harness", "zed"}, {"name", "work"}}), "unknown harness zed");
  // The request for "zed" is missing here: an unknown harness is refused before the probe is
  // asked.
  EXPECT_EQ(probe.asked, (std::vector<std::string>{"codex:work", "codex:ghost"}));

  EXPECT_EQ(value("api_costs", json::object()), json::array());
  const std::uint64_t now = clock.now_unix_ms();
  // The offset is looked up in seconds, so the clock's milliseconds are divided by 1000. Without a
  // known offset the date is taken in UTC.
  const std::int64_t offset = platform::local_utc_offset_at(static_cast<std::int64_t>(now / 1000)).value_or(0);
  // The cost is booked on the local date of the test clock, so it counts as today's and also as
  // this month's: 0.5 in both. The part before the colon comes back as the harness, the part after
  // it as the name.
  harness::add_api_cost(data, "codex:key", harness::local_date_text(now, offset), 0.5);
  EXPECT_EQ(value("api_costs", json::object()),
            json::parse(R"([{"harness":"codex","name":"key","month":0.5,"today":0.5}])"));
}

}  // namespace
}  // namespace lumo::commands
