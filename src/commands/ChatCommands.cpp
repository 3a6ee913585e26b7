/*
 * Small helpers for the chat commands: argument texts are reduced to a value or none, and stops
 * and events are passed on to the turn registry, the question flow and the shell.
 */
#include "commands/ChatCommands.h"

#include "base/Text.h"
#include "harness/acp/AcpTurn.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "shell/Shell.h"
#include "turn/QuestionFlow.h"

namespace lumo::commands {

std::string_view agent_label(std::string_view harness) {
  const auto id = records::harness_id_from_text(harness);
  return id ? harness::acp::harness_display_name(*id) : "The agent";
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = base::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unlike `non_blank` this returns the original text: " x " stays " x " here and becomes "x" there.
std::optional<std::string> given_text(std::optional<std::string> text) {
  if (!text || base::trim(*text).empty()) return std::nullopt;
  return text;
}

std::string user_title(std::string_view text) {
  // Trimming comes first, so surrounding spaces don't use up the 80 characters.
  return base::truncate_ellipsis(base::trim(text), 80);
}

bool stop_chat(CommandContext& context, std::string_view sid, std::string_view message,
               platform::StopCause cause) {
  const bool by_user = cause == platform::StopCause::User;
  const bool running =
      context.platform.turns
          .stop_running_turn(sid, by_user ? platform::StopBy::User : platform::StopBy::App,
                             by_user ? platform::StopSpeed::Normal : platform::StopSpeed::Quick, cause)
          .found;
  // Runs whether or not a turn was found, as cards can be cancelled without one.
  context.turn.questions.cancel_chat_questions(sid, message);
  return running;
}

void emit_event(CommandContext& context, std::string_view event, std::string payload) {
  context.shell.emit(event, shell::JsonText{std::move(payload)});
}

}  // namespace lumo::commands
