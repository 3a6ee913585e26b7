// Notes in a chat: what a workspace operation tells the user after the fact (a restore finished
// at start-up, files left behind, a folder put back) goes into a chat's transcript as a "note"
// entry, or to the log when no chat can be found.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace lumo::workspace {

// Adds {"kind": "note", "text": text} to a chat's transcript. `target` names the chat: its
// "folder" and "sid" texts (anything else counts as not given). Without a "folder" the fallback
// folder is used; without a "sid" the folder's newest chat. With no folder or no chat, and when
// the note can't be written (the "sid" is no valid chat id, the append fails), the text goes to
// the log as "[lumo] <text>" instead, so it is never lost.
void post_chat_note(const platform::DataFolder& data, const nlohmann::ordered_json& target,
                    std::optional<std::string_view> fallback_folder, std::string_view text);

}  // namespace lumo::workspace
