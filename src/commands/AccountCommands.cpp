/*
 * Turns the named account and connection commands into calls on the account store, the sign-in,
 * the model catalogues and the usage probe that the command context holds. A handler first reads
 * its arguments and resolves the agent's text to an id, then replies with JSON text, or with null
 * where there is nothing to report. Quick work is done in the handler itself; terminals, sign-in
 * checks and usage probes are left to a job that the handler returns. When a connection is added
 * or changed, or an account removed, the store changes first and the kept model catalogue is
 * dropped after it.
 */
#include "commands/AccountCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "commands/AgentStatusCommands.h"
#include "commands/AgentTerminalCommands.h"
#include "commands/CommandRegistry.h"
#include "harness/accounts/AccountEdits.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/accounts/AccountSignIn.h"
#include "harness/accounts/AccountStore.h"
#include "harness/accounts/ApiCosts.h"
#include "harness/accounts/UsageRefresh.h"
#include "harness/models/ModelCatalogs.h"
#include "harness/registry/AntigravityConnect.h"
#include "harness/registry/NewChatAgent.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/SystemInfo.h"
#include "records/Account.h"
#include "records/Usage.h"
#include "store/ContextReport.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

// Each account as stored (never with its key), with its plan usage when one is known.
JsonText account_list_reply(CommandContext& context, records::HarnessId agent,
                            const std::vector<records::Account>& accounts) {
  // An explicit array makes an agent without accounts reply "[]"; a default-made Json would be
  // written as "null".
  Json list = Json::array();
  for (const records::Account& account : accounts)
    list.push_back(
        records::account_list_item_value(account, context.store.agent_accounts.account_usage(agent, account.name)));
  return JsonText{list.dump()};
}

// The default for props is an explicit object because a default-made Json is null, not "{}".
void track_agent_action(CommandContext& context, std::string_view action, Json props = Json::object()) {
  context.workspace.analytics.track_action("agent_action", action, props);
}

// The account's kept model catalogue describes what it was: after a change, its removal or a new
// connection under its name, the pickers' next read lists the models anew.
void forget_account_models(CommandContext& context, records::HarnessId agent, std::string_view name) {
  context.harness.catalogs.forget_model_cache(agent, name);
}

}  // namespace

// Signs in by one of two routes and reports the first step that fails. It is called both from
// inside a job and straight from a handler, so it keeps nothing beyond the call.
Result<void> open_account_login(CommandContext& context, records::HarnessId agent, const std::string& name) {
  // Antigravity goes under the Gemini id. This route returns before the account lookup, so the
  // name plays no part in it and no limit is cleared here.
  if (agent == records::HarnessId::Gemini) {
    context.harness.antigravity.antigravity_connect();
    return {};
  }
  // The built-in account skips the lookup, so it can sign in without an entry of its own in the
  // store.
  harness::AccountStore& store = context.harness.account_store;
  // An unknown name would otherwise sign in the built-in account under another's name.
  if (name != harness::kDefaultAccount && !store.find_account(agent, name))
    return Error(fmt::format("no account \"{}\"", name));
  // The command is made for this agent and name together, which is what ties the terminal's
  // sign-in to the right account.
  const std::string command = context.harness.sign_in.account_login_command(agent, name);
  TRY(open_agent_terminal(AgentTerminalNeeds::of(context), command, agent));
  // Comes last on purpose: when the terminal doesn't open, TRY has already returned its error and
  // the account keeps its limit.
  return store.clear_account_limit(agent, name);
}

// Several of the jobs made here hold the context by reference or point into it, so the context
// must outlive every job still running.
void add_account_commands(CommandRegistry& registry) {
  // The settings are read on each call, so a changed default shows in the next reply. That read
  // touches the disk, hence the blocking pool.
  registry.add_sync(
      "agent_defaults",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{harness::new_chat_agent(platform::read_settings(context.data)).dump()};
      },
      SyncThread::BlockingPool);

  registry.add_sync("connection_providers", [](CommandContext&, const Args& args) -> Result<JsonText> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    Json list = Json::array();
    // An unknown agent gives an empty list here, not the "unknown harness" error that
    // agent_argument returns in the other commands.
    if (auto agent = records::parse_harness_id(harness))
      for (std::string_view provider : harness::agent_providers(*agent)) list.push_back(provider);
    return JsonText{list.dump()};
  });

  registry.add_sync(
      "accounts_list",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        // TRY ends the handler with the error for an unknown agent before the store is touched.
        const records::HarnessId agent = TRY(agent_argument(harness));
        harness::AccountStore& store = context.harness.account_store;
        return account_list_reply(context, agent, store.harness_accounts(agent));
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "connection_add",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        const std::string name = TRY(args.get<std::string>("name"));
        const std::string provider = TRY(args.get<std::string>("provider"));
        // The four single-value fields are optional and stay unset when the request leaves them
        // out; the list of models is required when adding.
        harness::ConnectionFields fields;
        fields.credential = TRY(args.optional<std::string>("credential"));
        fields.base_url = TRY(args.optional<std::string>("baseUrl"));
        fields.region = TRY(args.optional<std::string>("region"));
        fields.project = TRY(args.optional<std::string>("project"));
        fields.models = TRY(args.get<std::vector<std::string>>("models"));
        // Sent before the agent is checked and the connection created, so attempts that fail are
        // counted too. Only the agent and provider go into the event; the name, credential, base
        // URL and project stay out of it.
        track_agent_action(context, "connection_add",
                           Json{{"harness", backend::analytics_value(harness)},
                                {"provider", backend::analytics_value(provider)}});
        const records::HarnessId agent = TRY(agent_argument(harness));
        harness::AccountStore& store = context.harness.account_store;
        const records::Account added =
            TRY(harness::create_connection(store, agent, name, provider, fields, context.log));
        // Reached only when the connection was created. The name is taken from the returned
        // record, so the catalogue dropped is the one under the name the account really has.
        forget_account_models(context, agent, added.name);
        return JsonText{records::account_to_value(added).dump()};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "connection_update",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        const std::string name = TRY(args.get<std::string>("name"));
        // Every field is optional, so one left out stays apart from one set to an empty value. A
        // request with only "baseUrl" sets base_url and leaves models unset, while "models": []
        // gives a list that is present but empty.
        harness::ConnectionChange change;
        change.credential = TRY(args.optional<std::string>("credential"));
        change.base_url = TRY(args.optional<std::string>("baseUrl"));
        change.region = TRY(args.optional<std::string>("region"));
        change.project = TRY(args.optional<std::string>("project"));
        change.models = TRY(args.optional<std::vector<std::string>>("models"));
        const records::HarnessId agent = TRY(agent_argument(harness));
        harness::AccountStore& store = context.harness.account_store;
        const records::Account updated =
            TRY(harness::update_connection(store, agent, name, change, context.log));
        // A new credential, base URL or region can change which models are on offer, so the kept
        // list can't be relied on after an update.
        forget_account_models(context, agent, updated.name);
        return JsonText{records::account_to_value(updated).dump()};
      },
      SyncThread::BlockingPool);

  // Adds the sign-in account and opens its sign-in in a terminal; an account whose terminal
  // didn't open stays added, and the terminal's error is the reply.
  registry.add_blocking("account_add", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    std::string name = TRY(args.get<std::string>("name"));
    context.workspace.analytics.track_event("account_added", Json{{"harness", backend::analytics_value(harness)}});
    // Checked in the handler, so an unknown agent fails before a job is made.
    const records::HarnessId agent = TRY(agent_argument(harness));
    // The name is moved into the job because the handler's locals are gone by the time the job
    // runs.
    return BlockingJob([&context, agent, name = std::move(name)]() -> Result<JsonText> {
      // The account has to exist first: adding it is what yields the sign-in command for the
      // terminal. If adding fails, no terminal opens.
      harness::AddedAccount added =
          TRY(harness::add_account(context.harness.account_store, context.harness.sign_in, agent, name));
      TRY(open_agent_terminal(AgentTerminalNeeds::of(context), added.login_command, agent));
      // Replies with the name from the added record as a JSON string, so work is sent as "work"
      // with its quotes, and special characters are escaped.
      return JsonText{Json(added.name).dump()};
    });
  });

  // Antigravity signs in inside Lumo; the other agents in a terminal running the account's
  // sign-in, after which the account's limit is lifted.
  registry.add_blocking("account_login", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    std::string name = TRY(args.get<std::string>("name"));
    const records::HarnessId agent = TRY(agent_argument(harness));
    // Antigravity's connect answers at once, so it is started in the handler and the job has only
    // the null reply left to give. Opening a terminal can take longer and waits for the job below.
    if (agent == records::HarnessId::Gemini) {
      TRY(open_account_login(context, agent, name));
      return BlockingJob([]() -> Result<JsonText> { return JsonText::null(); });
    }
    return BlockingJob([&context, agent, name = std::move(name)]() -> Result<JsonText> {
      TRY(open_account_login(context, agent, name));
      return JsonText::null();
    });
  });

  registry.add_sync(
      "account_remove",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        const std::string name = TRY(args.get<std::string>("name"));
        const records::HarnessId agent = TRY(agent_argument(harness));
        // Removal comes first: if it fails, the account keeps its catalogue. Dropping the
        // catalogue earlier would let a read in between list and keep models again for an account
        // about to go.
        TRY(context.harness.account_store.remove_account(agent, name));
        forget_account_models(context, agent, name);
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "account_shift",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        const std::string name = TRY(args.get<std::string>("name"));
        // Signed, so one command moves an account either way; move_account decides what happens at
        // the ends of the list.
        const std::int32_t delta = TRY(args.get<std::int32_t>("delta"));
        const records::HarnessId agent = TRY(agent_argument(harness));
        TRY(context.harness.account_store.move_account(agent, name, delta));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "account_reset",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const std::string harness = TRY(args.get<std::string>("harness"));
        const std::string name = TRY(args.get<std::string>("name"));
        const records::HarnessId agent = TRY(agent_argument(harness));
        // The same call that ends a terminal sign-in, here without signing in again.
        TRY(context.harness.account_store.clear_account_limit(agent, name));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  // What each API connection spent this month and today (the local date).
  registry.add_sync(
      "api_costs",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        // The offset is looked up for this very moment, in seconds (1700000000123 ms becomes
        // 1700000000), so that summer time is counted right. Without a known offset the date falls
        // back to UTC. The offset decides both sums: at 23:30 UTC on 31 May, a zone one hour ahead
        // is already in 1 June, a new day and a new month.
        const std::uint64_t now = context.clock.now_unix_ms();
        const std::int64_t offset =
            platform::local_utc_offset_at(static_cast<std::int64_t>(now / 1000)).value_or(0);
        Json rows = Json::array();
        for (Json& row : harness::read_api_costs(context.data, harness::local_date_text(now, offset)))
          rows.push_back(std::move(row));
        return JsonText{rows.dump()};
      },
      SyncThread::BlockingPool);

  registry.add_blocking("account_usage_refresh", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    std::string name = TRY(args.get<std::string>("name"));
    track_agent_action(context, "refresh_limits", Json{{"harness", backend::analytics_value(harness)}});
    const records::HarnessId agent = TRY(agent_argument(harness));
    // The job needs only the probe, so it takes a pointer to that and not the whole context.
    harness::AccountUsageProbe* probe = &context.harness.usage_probe;
    return BlockingJob([probe, agent, name = std::move(name)]() -> Result<JsonText> {
      // A failed probe returns its error as the reply, so no made-up or empty usage is sent in its
      // place.
      return JsonText{records::usage_to_value(TRY(probe->probe_account_usage(agent, name))).dump()};
    });
  });

  // Answers at once; how the sign-in goes comes as "lumo://antigravity-connect".
  registry.add_sync(
      "antigravity_connect",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        // The same call open_account_login makes for Gemini, here without an agent or account
        // name.
        context.harness.antigravity.antigravity_connect();
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_blocking("account_status", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::string harness = TRY(args.get<std::string>("harness"));
    std::string name = TRY(args.get<std::string>("name"));
    const records::HarnessId agent = TRY(agent_argument(harness));
    const harness::AccountSignIn* sign_in = &context.harness.sign_in;
    return BlockingJob([sign_in, agent, name = std::move(name)]() -> Result<JsonText> {
      // The bare words true and false are already valid JSON, so nothing needs to be dumped.
      return JsonText{sign_in->account_signed_in(agent, name) ? "true" : "false"};
    });
  });
}

}  // namespace lumo::commands
