/*
 * Keeps a chat voice's lines and screenshots in a file of JSON lines that grows by appending and
 * is written anew when needed. Saving compares the voice's shared cells with the log's cursor and
 * hands the log either the difference or the whole history; syncing is a separate request to the
 * same log. Loading replays the file from the top, where an array adds one line and an object
 * replaces what it names. Writer and reader must agree on one rule: screenshot positions count
 * from the first line of the latest whole write.
 */
#include "voice/live/VoiceHistory.h"

#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "store/ChatFolders.h"
#include "voice/live/VoiceHistoryLog.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

namespace lumo::voice::live {

// Any role other than "model" becomes "user", so ["other", "Hi"] is read as the user's words.
// Elements after the second are ignored.
std::optional<VoiceTurn> history_pair_to_turn(const nlohmann::ordered_json& value) {
  if (!value.is_array() || value.size() < 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
  const std::string& role = value[0].get_ref<const std::string&>();
  return VoiceTurn{role == "model" ? "model" : "user", value[1].get<std::string>()};
}

namespace {

using Json = nlohmann::ordered_json;
using Cursor = VoiceHistoryLog::Cursor;

void write_line_pair(base::JsonWriter& writer, const ConversationLine& line) {
  writer.begin_array();
  writer.string(line.role);
  writer.string(line.text);
  writer.end_array();
}

// The screenshots at or after line `first`, with positions counted from it.
void write_images(base::JsonWriter& writer, const std::vector<VoiceScreenshot>& screenshots, std::uint64_t first) {
  writer.key("images");
  writer.begin_array();
  for (const VoiceScreenshot& shot : screenshots) {
    // With `first` at 100, a screenshot at 98 is left out and one at 103 is written as 3. Skipping
    // the earlier ones also keeps the unsigned subtraction from wrapping.
    if (shot.position < first) continue;
    writer.begin_array();
    writer.number(static_cast<std::uint64_t>(shot.position - first));
    writer.string(shot.path.string());
    writer.end_array();
  }
  writer.end_array();
}

bool same_screenshots(const std::vector<std::pair<std::uint64_t, std::string>>& written,
                      const std::vector<VoiceScreenshot>& shots) {
  if (written.size() != shots.size()) return false;
  for (std::size_t i = 0; i < shots.size(); ++i)
    if (written[i].first != shots[i].position || written[i].second != shots[i].path.string()) return false;
  return true;
}

// Positions stay absolute here, unlike in the file, so the next save can compare them directly
// with the voice's cell.
std::vector<std::pair<std::uint64_t, std::string>> screenshot_pairs(const std::vector<VoiceScreenshot>& shots) {
  std::vector<std::pair<std::uint64_t, std::string>> pairs;
  for (const VoiceScreenshot& shot : shots) pairs.emplace_back(shot.position, shot.path.string());
  return pairs;
}

// The context must have a session id. The lock is held while the log is made, so two first savers
// get the same one; when the folder is not found nothing is kept, and the next save tries again.
std::shared_ptr<VoiceHistoryLog> history_log_of(const VoiceContext& context, const platform::DataFolder& data) {
  std::lock_guard lock(context.cells->history_log.lock);
  auto& log = context.cells->history_log.value;
  if (!log) {
    const auto folder = store::session_dir(data, context.folder, *context.sid);
    if (!folder) return nullptr;
    log = std::make_shared<VoiceHistoryLog>(*folder / kVoiceHistoryFile, data.clock(), data.log());
  }
  return log;
}

void read_line_pair(const Json& pair, std::vector<ConversationLine>& lines) {
  auto turn = history_pair_to_turn(pair);
  if (!turn) return;
  const std::string_view trimmed = base::trim(turn->text);
  if (trimmed.empty()) return;
  // A line's role is only a view, so it must point to one of the static texts; a view of the
  // parsed turn's role would outlive its string.
  lines.push_back({turn->role == kRoleModel ? kRoleModel : kRoleUser, std::string(trimmed)});
}

std::vector<VoiceScreenshot> read_images(const Json& images) {
  std::vector<VoiceScreenshot> shots;
  if (!images.is_array()) return shots;
  for (const auto& pair : images) {
    // A malformed entry, such as one with a negative position, is skipped alone and the rest are
    // kept.
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_number_unsigned() || !pair[1].is_string()) continue;
    shots.push_back({pair[0].get<std::uint64_t>(), pair[1].get<std::string>()});
  }
  return shots;
}

}  // namespace

std::string voice_history_json(const std::vector<ConversationLine>& lines,
                               const std::vector<VoiceScreenshot>& screenshots) {
  const std::size_t dropped = lines.size() > kVoiceHistoryLines ? lines.size() - kVoiceHistoryLines : 0;
  base::JsonWriter writer;
  writer.begin_object();
  writer.key("lines");
  writer.begin_array();
  for (std::size_t i = dropped; i < lines.size(); ++i) write_line_pair(writer, lines[i]);
  writer.end_array();
  write_images(writer, screenshots, dropped);
  writer.end_object();
  return writer.take();
}

void save_voice_history(const VoiceContext& context, const platform::DataFolder& data) {
  if (!context.sid) return;
  const std::shared_ptr<VoiceHistoryLog> log = history_log_of(context, data);
  if (!log) return;
  // The cursor is held across the hand-over, so the jobs of two savers reach the writer in the
  // order their lines were taken.
  std::lock_guard cursor_held(log->cursor_lock);
  Cursor& cursor = log->cursor;
  const bool failed = log->take_failed();
  // Lines, then screenshots: the order every holder of both takes them in.
  std::lock_guard lines_held(context.cells->conversation_lines.lock);
  const std::vector<ConversationLine>& lines = context.cells->conversation_lines.value;
  std::lock_guard shots_held(context.cells->screenshots.lock);
  const std::vector<VoiceScreenshot>& shots = context.cells->screenshots.value;

  const std::uint64_t count = lines.size();
  if (!cursor.started || failed || count < cursor.written || count - cursor.first > 2 * kVoiceHistoryLines) {
    // The newline ends the object, so the next append starts a line of its own.
    log->replace(voice_history_json(lines, shots) + "\n");
    cursor.started = true;
    cursor.first = count > kVoiceHistoryLines ? count - kVoiceHistoryLines : 0;
    cursor.written = count;
    cursor.screenshots = screenshot_pairs(shots);
    return;
  }
  std::string appended;
  for (std::uint64_t i = cursor.written; i < count; ++i) {
    base::JsonWriter writer;
    write_line_pair(writer, lines[i]);
    appended += writer.take();
    appended += '\n';
  }
  // A changed list is written in full, because the loader replaces its screenshots with each such
  // line. Positions count from cursor.first, the line the loader will count from.
  if (!same_screenshots(cursor.screenshots, shots)) {
    base::JsonWriter writer;
    writer.begin_object();
    write_images(writer, shots, cursor.first);
    writer.end_object();
    appended += writer.take();
    appended += '\n';
    cursor.screenshots = screenshot_pairs(shots);
  }
  cursor.written = count;
  if (!appended.empty()) log->append(std::move(appended));
}

void sync_voice_history(const VoiceContext& context, SyncWait wait) {
  std::shared_ptr<VoiceHistoryLog> log;
  {
    // The lock covers only the copying of the pointer, so a long wait for the sync does not block
    // a saver that needs the same cell.
    std::lock_guard lock(context.cells->history_log.lock);
    log = context.cells->history_log.value;
  }
  if (!log) return;
  if (wait == SyncWait::Yes) {
    log->wait_synced();
  } else {
    log->request_sync();
  }
}

StoredVoiceHistory load_voice_history(const platform::DataFolder& data, std::string_view folder,
                                      std::string_view sid) {
  StoredVoiceHistory history;
  const auto chat = store::chat_folder_path(data, folder, sid);
  if (!chat) return history;
  auto text = platform::read_file_retry(*chat / kVoiceHistoryFile, data.clock());
  if (!text) return history;
  std::vector<ConversationLine> lines;
  std::vector<VoiceScreenshot> shots;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    const std::string_view line = rest.substr(0, feed);
    // The last line may lack its newline; without this case, npos + 1 would wrap to 0 and the loop
    // would never end.
    rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
    // A line that does not parse (torn by a crash in the middle of its write) is skipped.
    const std::optional<Json> value = base::parse_json_line(line);
    if (!value) continue;
    if (value->is_array()) {
      read_line_pair(*value, lines);
    } else if (value->is_object()) {
      // The whole history starts the file over; a screenshots line replaces the screenshots.
      if (const Json* pairs = base::find_member(*value, "lines")) {
        lines.clear();
        shots.clear();
        if (pairs->is_array())
          for (const Json& pair : *pairs) read_line_pair(pair, lines);
      }
      if (const Json* images = base::find_member(*value, "images")) shots = read_images(*images);
    }
  }
  // Appends can take the file past the limit, so the cut is made again here and the positions move
  // with it. With a limit of 50 and 53 lines read, a screenshot at 2 is dropped and one at 10
  // becomes 7.
  const std::size_t dropped = lines.size() > kVoiceHistoryLines ? lines.size() - kVoiceHistoryLines : 0;
  history.lines.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(dropped)),
                       std::make_move_iterator(lines.end()));
  for (VoiceScreenshot& shot : shots) {
    if (shot.position < dropped) continue;
    history.screenshots.push_back({shot.position - dropped, std::move(shot.path)});
  }
  return history;
}

}  // namespace lumo::voice::live
