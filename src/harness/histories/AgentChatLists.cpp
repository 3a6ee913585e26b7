/*
 * Collects sessions from the agents' own stores into one list type, whatever the store's format.
 * agent_chats_of picks the reader for one agent and keeps duplicates; foreign_agent_chats calls it
 * for four agents, then drops the duplicates and sorts. Both only read through the AgentStores
 * they are given.
 */
#include "harness/histories/AgentChatLists.h"

#include "harness/histories/CodexSessions.h"
#include "harness/histories/GeminiSessions.h"
#include "harness/histories/OpencodeDb.h"
#include "harness/histories/PiSessions.h"
#include "store/AgentIndexCache.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace lumo::harness {

using records::HarnessId;

namespace {

template <class List>
void append_chats(std::vector<store::AgentChat>& to, List&& from) {
  // Moves the chats out of the source list, so callers pass temporaries or lists they no longer
  // need.
  std::ranges::move(from, std::back_inserter(to));
}

}  // namespace

std::vector<store::AgentChat> agent_chats_of(const AgentStores& stores, HarnessId agent,
                                             const std::vector<std::string>& folders) {
  std::vector<store::AgentChat> chats;
  switch (agent) {
    case HarnessId::Codex:
      return codex_sessions_for_folders(stores.index, stores.home, folders);
    case HarnessId::Gemini:
      for (const std::string& folder : folders)
        append_chats(chats, gemini_sessions_for_project(stores.index, stores.home, folder));
      append_chats(chats, antigravity_sessions_for_folders(stores.dirs.gemini_home, folders, stores.index.clock()));
      return chats;
    case HarnessId::OpenCode:
      for (const std::string& folder : folders)
        append_chats(chats, opencode_sessions_for_project(stores.dirs.opencode_data / "opencode.db", folder));
      return chats;
    case HarnessId::Pi:
      for (const std::string& folder : folders)
        append_chats(chats, pi_sessions_for_project(stores.index, stores.dirs.pi_sessions, folder));
      return chats;
    case HarnessId::Claude:
    case HarnessId::Cursor:
      return chats;
  }
  return chats;
}

std::vector<store::AgentChat> foreign_agent_chats(const AgentStores& stores, const std::vector<std::string>& folders) {
  std::vector<store::AgentChat> chats;
  // This order decides ties: a Codex and a Pi chat both updated at 50 come out with Codex first,
  // because the sort below is stable.
  for (HarnessId agent : {HarnessId::Codex, HarnessId::OpenCode, HarnessId::Gemini, HarnessId::Pi})
    append_chats(chats, agent_chats_of(stores, agent, folders));
  std::set<std::pair<HarnessId, std::string>> seen;
  std::vector<store::AgentChat> once;
  once.reserve(chats.size());
  for (store::AgentChat& chat : chats) {
    // The key pairs agent and id, so equal ids of two agents both stay. Duplicates go before the
    // sort: an id listed with times 10 and then 20 keeps the entry with 10.
    if (seen.emplace(chat.harness, chat.id).second) once.push_back(std::move(chat));
  }
  std::ranges::stable_sort(once, std::greater<>(), &store::AgentChat::updated);
  return once;
}

}  // namespace lumo::harness
