/*
 * Gathers the background text of a voice and shapes it into the message that opens a new
 * connection. The first step returns context blocks followed by the voice's own lines; the second
 * relies on that order, since it counts the own lines from the end of the list. Screenshot
 * positions count within the own lines alone, so context blocks in front do not shift them.
 */
#include "voice/live/ConversationContext.h"

#include "base/Text.h"
#include "chains/ProjectNote.h"
#include "store/ChatMemory.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kMemoryHeader =
    "(Lumo: this chat's memory — what its agent did and replied, oldest first, under its own summary. Use it "
    "to know where the work stands and to answer follow-ups; don't read it out.)\n";
constexpr std::string_view kLastMessagesHeader =
    "(Lumo: the last messages in this chat, for context — don't read them out.)\n";
constexpr std::string_view kNoteHeader =
    "(Lumo: what this project is, as this chat started from it — background for you; don't read it out.)\n";
// The label named here must match the one conversation_so_far writes before the voice's lines.
constexpr std::string_view kConversationHeader =
    "(Lumo: the conversation so far, as text — what you said aloud is marked \"You (spoken)\". Background; "
    "don't read it out.)\n";

std::string last_messages_text(const platform::DataFolder& data, const VoiceContext& context) {
  std::string text;
  for (const auto& [kind, message] : store::read_transcript_tail_filtered(data, context.folder, *context.sid, 2)) {
    if (!text.empty()) text += '\n';
    text += kind == "agent" ? "Agent: " : "User: ";
    text += message;
  }
  return text;
}

Json text_turn(std::string text) {
  Json part = Json::object();
  part["text"] = std::move(text);
  Json turn = Json::object();
  turn["role"] = "user";
  turn["parts"] = Json::array({std::move(part)});
  return turn;
}

// The label comes before the image within the same turn, so the model reads what the picture is
// first.
Json screenshot_turn(const ScreenshotImage& image) {
  Json label = Json::object();
  label["text"] = "(Lumo: the screenshot shown here.)";
  Json inline_data = Json::object();
  inline_data["mimeType"] = image.mime_type;
  inline_data["data"] = image.data;
  Json part = Json::object();
  part["inlineData"] = std::move(inline_data);
  Json turn = Json::object();
  turn["role"] = "user";
  turn["parts"] = Json::array({std::move(label), std::move(part)});
  return turn;
}

}  // namespace

std::vector<ConversationLine> chat_memory_context(const VoiceContext& context, const platform::DataFolder& data,
                                                  const RecordConversationLine& record_line) {
  VoiceCells& cells = *context.cells;
  {
    // Held while the note is recorded, so a second connection can't record it too.
    std::lock_guard pending(cells.pending_context.lock);
    // The exchange empties the cell, so the note is recorded once, and before the own lines are
    // copied below, so that a line added now is in the copy. live::record_conversation_line takes
    // this same lock for a model line; with it behind record_line, the role here must stay
    // kRoleUser.
    if (std::optional<std::string> note = std::exchange(cells.pending_context.value, std::nullopt)) {
      if (record_line) record_line(context, kRoleUser, *note);
    }
  }
  std::vector<ConversationLine> own;
  {
    std::lock_guard lines(cells.conversation_lines.lock);
    own = cells.conversation_lines.value;
  }
  if (!context.sid) return own;

  // The transcript is read only while the voice has no line of its own; a waiting note that was
  // just added to the lines counts as one.
  const std::string transcript = own.empty() ? last_messages_text(data, context) : std::string();
  const std::optional<std::string> note = chains::project_note_for_voice(data, context.folder, *context.sid);
  const std::string memory = store::read_session_memory(data, context.folder, *context.sid);

  std::vector<ConversationLine> result;
  result.reserve(own.size() + 2);
  if (note) {
    const std::string_view trimmed = base::trim(*note);
    if (!trimmed.empty()) result.push_back({kRoleUser, std::string(kNoteHeader) + std::string(trimmed)});
  }
  const std::string_view trimmed_memory = base::trim(memory);
  // Memory and last messages share one block under the memory header; the last messages get their
  // own header only when the memory is blank. At most two blocks therefore come before the own
  // lines.
  if (!trimmed_memory.empty()) {
    std::string block = std::string(kMemoryHeader) + std::string(trimmed_memory);
    if (!transcript.empty()) {
      block += "\n\nThe last messages:\n";
      block += transcript;
    }
    result.push_back({kRoleUser, std::move(block)});
  } else if (!transcript.empty()) {
    result.push_back({kRoleUser, std::string(kLastMessagesHeader) + transcript});
  }
  for (ConversationLine& line : own) result.push_back(std::move(line));
  return result;
}

std::optional<Json> conversation_so_far(const std::vector<ConversationLine>& lines, std::size_t own_count,
                                        const std::vector<ScreenshotImage>& screenshots) {
  if (lines.empty()) return std::nullopt;
  // Capped so that the subtraction below cannot wrap when own_count is larger than the list.
  const std::size_t own = std::min(own_count, lines.size());
  const std::size_t context_count = lines.size() - own;

  Json turns = Json::array();
  for (std::size_t i = 0; i < context_count; ++i) turns.push_back(text_turn(lines[i].text));

  std::vector<const ScreenshotImage*> sorted;
  sorted.reserve(screenshots.size());
  for (const ScreenshotImage& image : screenshots) sorted.push_back(&image);
  // The stable sort keeps images at the same position in the order they were given.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ScreenshotImage* a, const ScreenshotImage* b) { return a->position < b->position; });
  // A position past the last own line is pulled back to the end. Without this no cut would equal
  // it, and that image and those sorted after it would be left out.
  auto capped = [own](const ScreenshotImage* image) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(image->position, own));
  };

  std::vector<std::size_t> cuts;
  for (const ScreenshotImage* image : sorted) cuts.push_back(capped(image));
  // The end is always a cut, so the lines after the last image are sent, and so are all of them
  // when there is no image.
  cuts.push_back(own);
  // unique removes only neighbours that are equal, which is enough because the cuts are already in
  // rising order.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::size_t start = 0;
  std::size_t next_image = 0;
  for (const std::size_t cut : cuts) {
    // An image at position 0 gives a cut at the start, which must not produce a text turn with a
    // header and no lines.
    if (cut > start) {
      std::string text(kConversationHeader);
      for (std::size_t i = start; i < cut; ++i) {
        const ConversationLine& line = lines[context_count + i];
        if (i > start) text += '\n';
        text += line.role == kRoleModel ? "You (spoken): " : "User / Lumo: ";
        text += line.text;
      }
      turns.push_back(text_turn(std::move(text)));
    }
    // The images are sorted by position, so those at this cut are the next ones in order.
    while (next_image < sorted.size() && capped(sorted[next_image]) == cut)
      turns.push_back(screenshot_turn(*sorted[next_image++]));
    start = cut;
  }

  Json content = Json::object();
  content["turns"] = std::move(turns);
  // False tells the live model that more input follows, so it does not start answering the
  // background.
  content["turnComplete"] = false;
  Json message = Json::object();
  message["clientContent"] = std::move(content);
  return message;
}

}  // namespace lumo::voice::live
