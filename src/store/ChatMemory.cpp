#include "store/ChatMemory.h"

#include "base/JsonWriter.h"
#include "base/LogFailure.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"
#include "platform/Settings.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <cstddef>

namespace lumo::store {

namespace {

constexpr std::string_view kMemoryFile = "memory.md";
constexpr std::string_view kAboutFile = "about.jsonl";
constexpr std::size_t kMaxNotes = 30;
constexpr std::size_t kMaxCharacters = 16'000;
constexpr std::size_t kMaxCharactersMega = 10'000;

constexpr std::string_view kFirstMemoryRequest =
    "(Lumo also asks, this once: this chat has no voice memory yet. At the very end of your reply, add a "
    "block that starts with a line `LUMO-MEMORY:` followed by notes on this WHOLE chat so far, in simple "
    "words but without missing any detail: what it is about, what was done, results, decisions and the "
    "user's preferences, where it stands now, what is open. End the block with a line `LUMO-END`.)";

constexpr std::string_view kGrownMemoryBefore =
    "(Lumo also asks, this once: this chat's voice memory has grown. Here it is:\n<<<\n";
constexpr std::string_view kGrownMemoryAfter =
    "\n>>>\nAt the very end of your reply, add a block that starts with a line `LUMO-MEMORY:` that folds "
    "ALL of it, plus this turn, into notes in simple words \u2014 keep every fact that still matters "
    "(numbers, names, decisions, open items), drop only what is outdated. End the block with a line "
    "`LUMO-END`.)";

std::size_t count_notes(std::string_view memory) {
  std::size_t notes = 0;
  while (!memory.empty()) {
    const std::size_t end = memory.find('\n');
    if (memory.substr(0, end).starts_with("- ")) ++notes;
    if (end == std::string_view::npos) break;
    memory.remove_prefix(end + 1);
  }
  return notes;
}

}  // namespace

std::string read_session_memory(const platform::DataFolder& data, std::string_view folder,
                                std::string_view sid) {
  auto chat = chat_folder_path(data, folder, sid);
  if (!chat) return "";
  auto text = platform::read_file_retry(*chat / kMemoryFile, data.clock());
  return text ? std::move(*text) : std::string();
}

bool session_memory_exists(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  auto chat = chat_folder_path(data, folder, sid);
  if (!chat) return false;
  std::error_code ec;
  return std::filesystem::exists(*chat / kMemoryFile, ec);
}

void write_session_memory(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                          std::string_view text) {
  auto chat = session_dir(data, folder, sid);
  if (!chat) return;
  base::log_failure(
      data.log(), "saving a chat's summary",
      platform::write_file_atomic(*chat / kMemoryFile, "SUMMARY: " + single_line_text(text) + "\n",
                                  platform::WriteAccess::Private, platform::Durability::Synced, data.clock(),
                                  data.log()));
}

void append_session_memory(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                           std::string_view text) {
  const std::string note = single_line_text(text);
  if (note.empty()) return;
  auto chat = session_dir(data, folder, sid);
  if (!chat) return;
  // A note is a hint for the next turn: losing one loses nothing else.
  (void)platform::append_lines_to_file(*chat / kMemoryFile, "- " + note + "\n");
}

std::string single_line_text(std::string_view text) {
  std::string out;
  while (true) {
    text = base::trim_start(text);
    if (text.empty()) break;
    // The word runs to the next white space character; trim_start tells where that is.
    std::size_t end = 0;
    while (end < text.size() && base::trim_start(text.substr(end)).size() == text.size() - end) {
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    }
    if (!out.empty()) out += ' ';
    out += text.substr(0, end);
    text.remove_prefix(end);
  }
  return out;
}

std::optional<std::string> memory_request_note(const platform::DataFolder& data, bool memory_exists,
                                               bool ask_first, std::string_view memory) {
  if (!memory_exists) return ask_first ? std::optional(std::string(kFirstMemoryRequest)) : std::nullopt;
  bool grown = count_notes(memory) > kMaxNotes;
  if (!grown) {
    const std::size_t limit =
        platform::read_settings(data).voice_mega ? kMaxCharactersMega : kMaxCharacters;
    grown = base::scalar_count(memory) > limit;
  }
  if (!grown) return std::nullopt;
  std::string request(kGrownMemoryBefore);
  request += base::trim(memory);
  request += kGrownMemoryAfter;
  return request;
}

bool record_chat_about(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                       std::string_view text) {
  const std::string about(base::trim(text));
  if (about.empty()) return false;
  bool changed = false;
  update_session(data, folder, sid, [&](records::Session& s) {
    if (s.about == about) return Save::No;
    s.about = about;
    changed = true;
    return Save::Yes;
  });
  if (!changed) return false;
  auto chat = session_dir(data, folder, sid);
  if (!chat) return true;
  base::JsonWriter line;
  line.begin_object();
  line.key("ts");
  line.number(data.clock().now_unix_ms());
  line.key("about");
  line.string(about);
  line.end_object();
  // A note is a hint for the next turn: losing one loses nothing else.
  (void)platform::append_lines_to_file(*chat / kAboutFile, line.take() + "\n");
  return true;
}

}  // namespace lumo::store
