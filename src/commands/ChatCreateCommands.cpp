#include "commands/ChatCreateCommands.h"

#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "records/HarnessId.h"
#include "store/ChatStore.h"
#include "store/ChatsBeingMade.h"
#include "store/Services.h"
#include "store/WorkspaceStore.h"
#include "turn/ChatOperations.h"
#include "turn/RequestSending.h"
#include "workspace/WorkspaceCreation.h"

#include <fmt/format.h>

namespace lumo::commands {

namespace {

struct NewChat {
  std::string folder;
  std::string harness;
  std::string workspace;
  std::optional<std::string> start;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> title;
  std::string prompt;
  std::vector<std::string> paths;
};

// The chat's record, marked as being made: in a workspace made from the start when one is given
// with "new" (its failure is the command's), else as new chats are made.
Result<store::ChatInMaking> make_chat(CommandContext& context, const NewChat& request) {
  TRY(turn::check_project_folder(request.folder));
  if (request.workspace != "new" || !request.start)
    return turn::new_chat_session(context.turn, request.folder, request.harness, request.workspace);
  workspace::SetupContext setup{context.data, context.workspace.git};
  const records::Workspace made = TRY(workspace::create_workspace(
      setup, request.folder, workspace::CreateWorkspace{.start = std::string_view(*request.start)}));
  store::ChatInMaking chat =
      store::create_session(context.store.chats_being_made, context.data, request.folder,
                            records::harness_id_text(*records::parse_harness_id(request.harness)));
  chat.record.workspace_id = made.id;
  TRY(store::save_session_checked(context.data, request.folder, chat.record));
  return chat;
}

// The first request goes as a typed one to the new chat, named: the project's active chat may be
// another by the time the request goes (a chat opened or made meanwhile).
void start_first_request(CommandContext& context, const NewChat& request, const std::string& sid) {
  if (base::trim(request.prompt).empty() && request.paths.empty()) return;
  turn::TypedRequest typed{
      .folder = request.folder, .text = request.prompt, .attachments = request.paths, .sid = sid};
  context.runtime.spawn_blocking([&context, typed = std::move(typed)] {
    auto sent = context.turn.sender.send_typed_request(typed);
    if (!sent) context.log.line("[lumo] session_create first turn: " + sent.error().message());
  });
}

// The chat stays marked as being made until it is the active chat.
Result<JsonText> create_chat(CommandContext& context, const NewChat& request) {
  store::ChatInMaking made = TRY(make_chat(context, request));
  records::Session& chat = made.record;
  if (request.model) chat.model = request.model;
  if (request.effort) chat.effort = request.effort;
  if (request.title) {
    chat.title = user_title(*request.title);
    chat.title_source = "user";
  }
  TRY(store::save_session_checked(context.data, request.folder, chat));
  // A workspace made for the chat gets its set-up, as every new chat's workspace does.
  if (request.workspace == "new" && chat.workspace_id && *chat.workspace_id != "main")
    if (auto made_workspace = store::load_workspace(context.data, request.folder, *chat.workspace_id))
      context.workspace.setup_runner.start_workspace_setup(request.folder, *made_workspace, chat.id);
  turn::activate_chat(context.turn, request.folder, chat);
  start_first_request(context, request, chat.id);
  return JsonText{records::session_response(chat)};
}

}  // namespace

void add_chat_create_commands(CommandRegistry& registry) {
  registry.add_blocking("session_create", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    NewChat request;
    request.folder = TRY(args.get<std::string>("folder"));
    request.harness = TRY(args.get<std::string>("harness"));
    request.workspace = TRY(args.get<std::string>("workspace"));
    request.start = non_blank(TRY(args.optional<std::string>("start")));
    request.model = given_text(TRY(args.optional<std::string>("model")));
    request.effort = given_text(TRY(args.optional<std::string>("effort")));
    request.title = non_blank(TRY(args.optional<std::string>("title")));
    request.prompt = TRY(args.get<std::string>("prompt"));
    request.paths = TRY(args.get<std::vector<std::string>>("paths"));
    if (!records::parse_harness_id(request.harness)) return Error(fmt::format("unknown harness: {}", request.harness));
    return BlockingJob([&context, request = std::move(request)]() { return create_chat(context, request); });
  });
}

}  // namespace lumo::commands
