/*
 * Builds what the voice needs around a spoken line, reading the data folder afresh on each call
 * and keeping no state. The label joins project, workspace and title; the link pairs the chat with
 * the byte offset of its transcript's last line. The agent suggestion is separate: it walks the
 * project's chats first and falls back on the installed list.
 */
#include "turn/ChatVoiceContext.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/AgentSwitch.h"
#include "turn/ChatRelay.h"

#include <algorithm>
#include <filesystem>

namespace lumo::turn {

namespace {

bool agent_listed(const std::vector<records::HarnessId>& agents, records::HarnessId id) {
  return std::find(agents.begin(), agents.end(), id) != agents.end();
}

// The offset where the text's last line begins, trailing white space aside; none for a text of
// white space only.
std::optional<std::uint64_t> transcript_last_line_start(std::string_view text) {
  // For "a\nb\n" the last visible character is at 2, the newline before it at 1, so the line
  // starts at 2. Searching from the end of the text instead would find the closing newline and
  // give 4, past the last line.
  const std::size_t end = text.find_last_not_of(" \t\n\f\r");
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t newline = text.rfind('\n', end);
  return newline == std::string_view::npos ? 0 : newline + 1;
}

}  // namespace

std::optional<VoiceLineContext> chat_context_for_voice(const platform::DataFolder& data, base::Clock& clock,
                                                       std::string_view folder, std::string_view sid) {
  std::optional<records::Session> chat = store::load_session(data, folder, sid);
  if (!chat) return std::nullopt;
  const std::string project = std::filesystem::path(folder).filename().string();
  const std::string title = base::is_blank(chat->title) ? std::string("New session") : chat->title;
  VoiceLineContext context;
  context.label = project + " › " + chat_workspace_label(data, folder, chat) + " › " + title;
  if (auto path = store::chat_transcript_path(data, folder, sid)) {
    // A failed read leaves the link unset and the label still goes out.
    if (auto text = platform::read_bytes_retry(*path, clock))
      if (auto at = transcript_last_line_start(*text))
        context.link = TranscriptLink{std::string(folder), std::string(sid), *at};
  }
  return context;
}

std::optional<records::HarnessId> other_installed_agent(const platform::DataFolder& data, std::string_view folder,
                                                        records::HarnessId avoid,
                                                        const std::vector<records::HarnessId>& installed) {
  // The first match wins, so the order of chat_agent_ids decides which agent is suggested.
  for (records::HarnessId agent : chat_agent_ids(store::list_sessions(data, folder)))
    if (agent != avoid && agent_listed(installed, agent)) return agent;
  if (avoid != records::HarnessId::Claude && agent_listed(installed, records::HarnessId::Claude))
    return records::HarnessId::Claude;
  // Reached when no chat's agent fits and Claude is missing or is the one to avoid; an empty list
  // falls through to none.
  for (records::HarnessId agent : installed)
    if (agent != avoid) return agent;
  return std::nullopt;
}

}  // namespace lumo::turn
