// What the turn group offers the groups above it once the application runs: the road of typed
// requests to the chats' agents and the runner of their turns, the projects' first reads, the
// agents' slash commands, the chat the windows show, the live voice the turns relay to, the
// question cards, the spoken request waiting for review with the user's decisions on it, and the
// active project with the watch on its helper requests; with the runtime and the store's and
// workspace group's services that the turn group's own operations (an agent switch) use, the
// store's event sink carrying their events to the windows.
// Everything is a reference: the application makes one of each, and the parts not built yet are
// their do-nothing stand-ins.
#pragma once

namespace lumo::base {
class Runtime;
}
namespace lumo::store {
struct Services;
}
namespace lumo::workspace {
struct Services;
}

namespace lumo::turn {

class ActiveChat;
class ActiveChatSides;
class ChainActions;
class ProjectReadStarter;
class QuestionFlow;
class RequestSender;
class ReviewFlow;
class ReviewState;
class SlashCommandCache;
class TurnRunner;
class VoiceRelay;
class WatchState;

// The stand-in that brings nothing along (turn/ChatOperations).
ActiveChatSides& no_active_chat_sides();

struct Services {
  base::Runtime& runtime;
  store::Services& store;
  workspace::Services& workspace;
  RequestSender& sender;
  TurnRunner& runner;
  ProjectReadStarter& project_reads;
  SlashCommandCache& slash_commands;
  // The windows' active chat, the one a project's typed requests go to.
  ActiveChat& active_chat;
  VoiceRelay& voice;
  QuestionFlow& questions;
  ReviewState& review;
  ReviewFlow& reviews;
  WatchState& watch;
  // The chains' user actions.
  ChainActions& chains;
  // What making a chat or a project active brings along in the groups above.
  ActiveChatSides& sides = no_active_chat_sides();
};

}  // namespace lumo::turn
