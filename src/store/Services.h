// What the chat store offers the groups above it once the application runs: the store's events to
// the windows, the chats' titles, the chats being compacted, the catch-up of the chat lists with
// the agents' own histories, the index of how far the agents' files were read, the chat lists kept
// between calls, how ready each agent is, the agents' accounts as the context report names
// them and the chats being made. Everything is a reference: the application makes one of each.
#pragma once

namespace lumo::store {

class AgentAccounts;
class AgentIndexCache;
class AgentReadinessSource;
class ChatTitles;
class ChatsBeingMade;
class CompactingChats;
class EventSink;
class SessionListCache;
class SessionsSync;

struct Services {
  // "lumo://context", "lumo://models", "lumo://chains", ... to every window.
  EventSink& events;
  // The user's renames and the title jobs a sent request schedules.
  ChatTitles& titles;
  CompactingChats& compacting;
  SessionsSync& sessions_sync;
  AgentIndexCache& agent_index;
  SessionListCache& chat_lists;
  // For the agent a new chat gets.
  AgentReadinessSource& agent_readiness;
  // With their plan limits, for the context report.
  AgentAccounts& agent_accounts;
  // The chats whose making goes on, which the empty-chat sweep leaves alone.
  ChatsBeingMade& chats_being_made;
};

}  // namespace lumo::store
