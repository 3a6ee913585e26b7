// A project's sessions in the agents' own stores: one agent's sessions of a set of folders, and
// those of every agent with a store of its own, merged newest first. Claude Code's sessions are
// read by the chat store, Cursor keeps none that Lumo reads.
#pragma once

#include "harness/histories/AgentSessionDirs.h"
#include "records/HarnessId.h"
#include "store/SessionImport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::harness {

// Where the listers read: the agent index (the session files' summaries), the home folder and
// the agents' folders.
struct AgentStores {
  store::AgentIndexCache& index;
  std::filesystem::path home;
  AgentSessionDirs dirs;
};

// One agent's sessions of `folders` (a project's folder, then its workspaces' folders), reader by
// reader and folder by folder: codex for all the folders at once; gemini's Gemini CLI chats
// folder by folder, then Antigravity's; opencode and pi folder by folder; nothing for claude and
// cursor. A session found through two folders is listed twice.
std::vector<store::AgentChat> agent_chats_of(const AgentStores& stores, records::HarnessId agent,
                                             const std::vector<std::string>& folders);

// The sessions of codex, opencode, gemini and pi, each (agent, id) once (the first found stays),
// newest `updated` first; entries of equal time keep their order.
std::vector<store::AgentChat> foreign_agent_chats(const AgentStores& stores, const std::vector<std::string>& folders);

}  // namespace lumo::harness
