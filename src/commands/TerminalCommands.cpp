#include "commands/TerminalCommands.h"

#include "commands/CommandRegistry.h"
#include "platform/Analytics.h"
#include "records/RunRecord.h"
#include "store/ChatStore.h"
#include "terminal/TerminalTable.h"
#include "workspace/ChatScriptEnv.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

Result<records::TermInfo> term_open_work(CommandContext& context, const std::string& folder, const std::string& sid,
                                          std::optional<std::uint32_t> n, std::uint16_t cols, std::uint16_t rows) {
  workspace::ChatScriptEnv env = TRY(workspace::chat_script_env(context.workspace.git, context.data, folder, sid));
  terminal::TerminalTable& terminals = context.terminal.terminals;
  const std::uint32_t number = n ? *n : terminals.next_terminal_number(sid);
  records::TermInfo opened = TRY(terminals.open_terminal(sid, number, env.folder, env.env, cols, rows));
  // A deletion of the chat closes its terminals once the chat's folder has gone: a terminal
  // opened before then is closed by it, and one opened after finds the folder gone here, so none
  // outlives the deleted chat.
  if (!store::session_file_exists(context.data, folder, sid)) {
    terminals.term_close(opened.id);
    return Error("no such chat");
  }
  return opened;
}

void add_terminal_commands(CommandRegistry& registry) {
  registry.add_blocking("term_open", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto n = TRY(args.optional<std::uint32_t>("n"));
    auto cols = TRY(args.get<std::uint16_t>("cols"));
    auto rows = TRY(args.get<std::uint16_t>("rows"));
    context.workspace.analytics.track_action("workspace", "terminal_open", nlohmann::ordered_json::object());
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid), n, cols, rows]() -> Result<JsonText> {
      records::TermInfo info = TRY(term_open_work(context, folder, sid, n, cols, rows));
      return JsonText{records::write_term_info_json(info)};
    });
  });

  registry.add_sync(
      "term_list",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        TRY(args.get<std::string>("folder"));  // required, though terminals are found by the chat
        auto sid = TRY(args.get<std::string>("sid"));
        return JsonText{
            records::write_term_info_list_json(context.terminal.terminals.list_chat_terminals(sid))};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "terminal_shells",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{context.terminal.terminals.shell_choices().dump()};
      },
      SyncThread::BlockingPool);

  registry.add_sync("term_write", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto id = TRY(args.get<std::string>("id"));
    auto data = TRY(args.get<std::string>("data"));
    TRY(context.terminal.terminals.term_write(id, data));
    return JsonText::null();
  });

  // A page has written `bytes` more of the terminal's output; its first call makes it follow the
  // terminal, whose output then goes no faster than the page writes it. Answered where its frame is
  // read: the output waits for it.
  registry.add_sync(
      "term_ack",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto id = TRY(args.get<std::string>("id"));
        auto bytes = TRY(args.get<std::uint64_t>("bytes"));
        TRY(context.terminal.terminals.term_ack(id, args.page(), bytes));
        return JsonText::null();
      },
      SyncThread::Any);

  registry.add_sync("term_resize", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto id = TRY(args.get<std::string>("id"));
    auto cols = TRY(args.get<std::uint16_t>("cols"));
    auto rows = TRY(args.get<std::uint16_t>("rows"));
    TRY(context.terminal.terminals.term_resize(id, cols, rows));
    return JsonText::null();
  });

  registry.add_sync(
      "term_close",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto id = TRY(args.get<std::string>("id"));
        context.terminal.terminals.term_close(id);
        return JsonText::null();
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
