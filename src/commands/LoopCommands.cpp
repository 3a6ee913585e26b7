/*
 * Registers four commands that start, stop and list loops and list chains, all on the blocking
 * pool. Each loop command hands its work to a function in `chains`, with a bundle of the context's
 * services made for that one call, and turns the result into JSON text. No loop or chain is held
 * here, so both lists are loaded again on each call.
 */
#include "commands/LoopCommands.h"

#include "chains/ChainStore.h"
#include "chains/LoopControl.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "records/Chains.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

// What the front end starts or stops is the user's doing.
constexpr std::string_view kByUser = "you";

// Holds the addresses of the context's `events` and `analytics`, so it must not outlive the
// context; callers pass it as a temporary that ends with the call.
chains::LoopServices loop_services(CommandContext& context) {
  return chains::LoopServices{context.data, context.clock, context.log, &context.store.events,
                              &context.workspace.analytics};
}

}  // namespace

void add_loop_commands(CommandRegistry& registry) {
  registry.add_sync(
      "loop_start",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto arg = TRY(args.get<std::string>("arg"));
        std::string confirmation = TRY(chains::start_loop(loop_services(context), folder, sid, arg, kByUser));
        // Going through a JSON value adds the quotes and escapes: the text say "go" is answered as
        // "say \"go\"".
        return JsonText{nlohmann::ordered_json(confirmation).dump()};
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "loop_stop",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        // The outcome is reduced to the JSON words true and false, so once both arguments decode a
        // stop has no error to answer.
        return JsonText{chains::stop_loop(loop_services(context), folder, sid, kByUser) ? "true" : "false"};
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "loop_list",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{TRY(records::write_loop_list_json(chains::load_loops(loop_services(context))))};
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "chain_list",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        // One reader of the chains file: a chain that does not read is left out, not the list.
        return JsonText{TRY(records::write_chain_list_json(
            chains::ChainStore(context.data, context.clock, context.log).load_chains()))};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
