#include "voice/live/VoiceHistory.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "voice/live/VoiceRoutingHelpers.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "store/ChatFolders.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

std::string voice_history_json(const std::vector<ConversationLine>& lines,
                               const std::vector<VoiceScreenshot>& screenshots) {
  const std::size_t dropped = lines.size() > kVoiceHistoryLines ? lines.size() - kVoiceHistoryLines : 0;
  base::JsonWriter writer;
  writer.begin_object();
  writer.key("lines");
  writer.begin_array();
  for (std::size_t i = dropped; i < lines.size(); ++i) {
    writer.begin_array();
    writer.string(lines[i].role);
    writer.string(lines[i].text);
    writer.end_array();
  }
  writer.end_array();
  writer.key("images");
  writer.begin_array();
  for (const VoiceScreenshot& shot : screenshots) {
    if (shot.position < dropped) continue;
    writer.begin_array();
    writer.number(static_cast<std::uint64_t>(shot.position - dropped));
    writer.string(shot.path.string());
    writer.end_array();
  }
  writer.end_array();
  writer.end_object();
  return writer.take();
}

void save_voice_history(const VoiceContext& context, const platform::DataFolder& data) {
  if (!context.sid) return;
  std::vector<ConversationLine> lines;
  std::vector<VoiceScreenshot> screenshots;
  {
    // Lines, then screenshots: the order every holder of both takes them in.
    std::lock_guard lines_held(context.cells->conversation_lines.lock);
    lines = context.cells->conversation_lines.value;
    std::lock_guard shots_held(context.cells->screenshots.lock);
    screenshots = context.cells->screenshots.value;
  }
  const auto folder = store::session_dir(data, context.folder, *context.sid);
  if (!folder) return;
  // A failed write leaves the previous history in place; the lines stay in memory and the next
  // line writes the file again.
  (void)platform::write_file_atomic(*folder / kVoiceHistoryFile, voice_history_json(lines, screenshots),
                                    platform::WriteAccess::Private, platform::Durability::Buffered, data.clock(),
                                    data.log());
}

StoredVoiceHistory load_voice_history(const platform::DataFolder& data, std::string_view folder,
                                      std::string_view sid) {
  StoredVoiceHistory history;
  const auto chat = store::chat_folder_path(data, folder, sid);
  if (!chat) return history;
  auto text = platform::read_file_retry(*chat / kVoiceHistoryFile, data.clock());
  if (!text) return history;
  auto stored = base::parse_json(*text);
  if (!stored || !stored->is_object()) return history;
  if (const auto* lines = base::find_member(*stored, "lines"); lines && lines->is_array()) {
    for (const auto& pair : *lines) {
      auto turn = harness::history_pair_to_turn(pair);
      if (!turn) continue;
      const std::string_view trimmed = base::trim(turn->text);
      if (trimmed.empty()) continue;
      history.lines.push_back({turn->role == kRoleModel ? kRoleModel : kRoleUser, std::string(trimmed)});
    }
  }
  if (const auto* images = base::find_member(*stored, "images"); images && images->is_array()) {
    for (const auto& pair : *images) {
      if (!pair.is_array() || pair.size() < 2 || !pair[0].is_number_unsigned() || !pair[1].is_string()) continue;
      history.screenshots.push_back({pair[0].get<std::uint64_t>(), pair[1].get<std::string>()});
    }
  }
  return history;
}

}  // namespace lumo::voice::live
