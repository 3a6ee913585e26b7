/*
 * Settles on a folder and a chat in steps, each filling only what is still absent, then appends
 * the note to that chat's transcript or falls back to the log.
 */
#include "workspace/ChatNote.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::workspace {

void post_chat_note(const platform::DataFolder& data, const nlohmann::ordered_json& target,
                    std::optional<std::string_view> fallback_folder, std::string_view text) {
  std::optional<std::string> folder;
  std::optional<std::string> sid;
  if (const std::string* given = base::string_member(target, "folder")) folder = *given;
  if (const std::string* given = base::string_member(target, "sid")) sid = *given;
  if (!folder && fallback_folder) folder = std::string(*fallback_folder);
  if (!sid && folder) {
    // Also runs for the fallback folder, because the folder is settled before the chat is looked
    // up.
    auto chats = store::list_sessions(data, *folder);
    if (!chats.empty()) sid = chats.front().id;
  }
  if (folder && sid) {
    nlohmann::ordered_json entry = {{"kind", "note"}, {"text", std::string(text)}};
    if (store::append_transcript_entry(data, *folder, std::string_view(*sid), std::move(entry))) return;
  }
  // Reached after a failed append too; `text` is still whole, since the entry held its own copy.
  data.log().line("[lumo] " + std::string(text));
}

}  // namespace lumo::workspace
