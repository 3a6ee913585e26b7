// The application's own parts as commands reach them: its windows opened on the window thread,
// what the hub is opened for, the state the user left, what a chat runs beside its agent, where
// link icons are looked for, the chats that wait for the user and the notch bar's values.
// Everything is a reference: the application makes one of each, and the parts not built yet are
// their do-nothing stand-ins.
#pragma once

namespace lumo::surfaces {
class AttentionMap;
struct LinkIconSource;
class NotchInputCommands;
class NotchPlacer;
class NotchShade;
class NotchShared;
}  // namespace lumo::surfaces

namespace lumo::commands {

class AgentProcessEnds;
class AppWindows;
class BoardToggleSource;
class ChatSideWork;
class ChatVisits;
class HubHandOver;
class LastStateRestore;
class ProjectWatches;
class QuitNeeds;

// The stand-in that quits without the kept processes, the voice or a restart (commands/QuitFlow).
QuitNeeds& no_quit_needs();
// The stand-in that starts nothing when a chat is made active (commands/EmptyChatRuns).
ChatVisits& no_chat_visits();
// The stand-in with no folder watchers to refresh (commands/ProjectListCommands).
ProjectWatches& no_project_watches();
// The stand-in with no agent processes kept between turns (commands/ChatProcessEnding).
AgentProcessEnds& no_kept_agents();

struct AppServices {
  AppWindows& windows;
  HubHandOver& hub;
  LastStateRestore& last_state;
  // A chat's in-app terminals and run script, which ending the chat ends.
  ChatSideWork& side_work;
  const surfaces::LinkIconSource& link_icons;
  surfaces::AttentionMap& attention;
  // The notch bar's placement and areas, on the commands' own desktop connection.
  surfaces::NotchPlacer& notch_place;
  // The notch bar's shared values, and where it rests for the shade sampler.
  surfaces::NotchShared& notch;
  surfaces::NotchShade& shade;
  // The notch's pointer test and the floating windows' drag commands.
  surfaces::NotchInputCommands& notch_input;
  // What is about to open or close the tasks board (the menu, the shortcut), for its announcement.
  BoardToggleSource& board_source;
  // What the quit reaches beyond the context: the kept Claude Code processes, the voice's relays,
  // the restart and the wait's thread (an AppQuitNeeds of the application's parts).
  QuitNeeds& quit = no_quit_needs();
  // What making a chat active starts beside it: the sweep of the chats that were never used.
  ChatVisits& visits = no_chat_visits();
  // The git folders watched for the known projects, refreshed when the list of projects changes.
  ProjectWatches& project_watches = no_project_watches();
  // The agents' processes kept between a chat's turns, which archiving or deleting the chat ends.
  AgentProcessEnds& kept_agents = no_kept_agents();
};

}  // namespace lumo::commands
