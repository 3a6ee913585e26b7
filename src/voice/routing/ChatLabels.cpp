/*
 * Builds the labels by which the voice refers to chats, and turns transcript lines into pairs of
 * request and reply. Both label functions load the chat and pass it to one shared formatter, so a
 * chat is named alike whichever way it was found. The transcript reader stands apart: it works on
 * the text it is given and loads nothing.
 */
#include "voice/routing/ChatLabels.h"

#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"
#include "platform/Settings.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/ReplyMarkers.h"
#include "turn/ChatRelay.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::routing {

namespace {

// The label of a chat whose record was loaded (none: it doesn't load).
std::string label_of(const platform::DataFolder& data, std::string_view folder,
                     const std::optional<records::Session>& chat) {
  const std::string project = platform::path_last_component(folder);
  const std::string title = chat && !base::is_blank(chat->title) ? chat->title : std::string("New session");
  const std::string workspace = turn::chat_workspace_label(data, folder, chat);
  return project + "/" + workspace + " \"" + one_line_cut(title, 60) + "\"";
}

}  // namespace

std::string chat_label_for_voice(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  return label_of(data, folder, store::load_session(data, folder, sid));
}

std::optional<std::string> recent_chat_label(const platform::DataFolder& data, std::string_view sid) {
  const platform::Settings settings = platform::read_settings(data);
  const nlohmann::ordered_json* projects = &settings.recent_projects.get();
  if (!projects->is_array()) return std::nullopt;
  for (const nlohmann::ordered_json& item : *projects) {
    auto entry = store::recent_project_entry(item);
    if (!entry) continue;
    // The order of the recent projects decides when several hold the same id: the first whose chat
    // loads wins. Each project before it costs one attempt to load.
    if (auto chat = store::load_session(data, entry->second, sid)) return label_of(data, entry->second, chat);
  }
  return std::nullopt;
}

std::vector<Exchange> chat_last_request_text(std::string_view transcript_lines) {
  std::vector<Exchange> exchanges;
  for (std::string_view line : base::split(transcript_lines, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto value = base::parse_json_line(line);
    if (!value || !value->is_object()) continue;
    const std::string* text_value = base::string_member(*value, "text");
    const std::string_view text = text_value ? base::trim(*text_value) : std::string_view{};
    if (text.empty()) continue;
    const std::string* kind = base::string_member(*value, "kind");
    if (!kind) continue;
    if (*kind == "user") {
      // A second request before any answer opens its own exchange, and the first keeps its empty
      // reply.
      exchanges.push_back({std::string(text), {}});
    } else if (*kind == "handoff") {
      exchanges.push_back({"(handed over from another agent) " + std::string(text), {}});
    } else if (*kind == "agent" && !exchanges.empty()) {
      // The reply is replaced, not extended: a request followed by agent lines "Looking" and
      // "Done" ends with "Done". An agent line at the start of a tail has no request to belong to
      // and is dropped.
      exchanges.back().reply = store::parse_reply_markers(text).text;
    }
  }
  return exchanges;
}

}  // namespace lumo::voice::routing
