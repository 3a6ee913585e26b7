/*
 * Lists the agent sessions that a project's chats could be made from, and carries out the import
 * of the chosen ids. Listing joins the project's own session files with the other agents'
 * sessions, turns both into rows and sorts them. Importing runs through the sessions sync and then
 * reads back which chats now hold the ids.
 */
#include "harness/histories/AgentChatImport.h"

#include "harness/histories/AgentChatLists.h"
#include "harness/histories/SessionsSync.h"
#include "platform/DataFolder.h"
#include "platform/EnvVars.h"
#include "platform/SortOrders.h"
#include "store/AgentChatRows.h"
#include "store/ChatDeletion.h"
#include "store/Rescan.h"
#include "store/SessionImport.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::harness {

nlohmann::ordered_json importable_agent_chats(const platform::DataFolder& data, store::AgentIndexCache& index,
                                              std::string_view folder) {
  std::vector<store::AgentChat> sessions = store::list_agent_session_files(data, index, folder);
  // Without a home folder or the agents' folders, the rows come from the first list alone.
  if (auto dirs = agent_session_dirs(data.home(), platform::EnvVars::process()); dirs && data.home()) {
    const AgentStores stores{index, *data.home(), *dirs};
    std::vector<store::AgentChat> others = foreign_agent_chats(stores, agent_session_folders(data, folder));
    sessions.insert(sessions.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  }
  nlohmann::ordered_json rows = store::agent_chat_rows(data, folder, sessions);
  // get_ref to an array throws on any other JSON type, so a non-array result leaves here as an
  // empty list.
  if (!rows.is_array()) return nlohmann::ordered_json::array();
  platform::sort_chats_by_updated(rows.get_ref<nlohmann::ordered_json::array_t&>());
  return rows;
}

std::vector<std::string> import_agent_chats(const platform::DataFolder& data, store::SessionsSync& sync,
                                            std::string_view folder, const std::vector<std::string>& ids) {
  (void)store::forget_deleted_chat(data, folder, ids);  // a chat never deleted has nothing to forget
  // Runs after the ids are off the deleted list, since the sync would skip them otherwise, and
  // before the lookup below, which reads what it stored.
  sync.sync_sessions_and_notify(folder, std::nullopt);
  return store::imported_chat_ids(data, folder, ids);
}

}  // namespace lumo::harness
