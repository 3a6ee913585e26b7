/*
 * Adapts the turn runner and the chat store to what a pull request draft needs: a turn's reply
 * text and the active chat's title.
 */
#include "turn/PrDraftTurn.h"

#include "store/ChatStore.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"

namespace lumo::turn {

std::optional<std::string> TurnPrDraftAgent::run_turn(std::string_view folder, std::string prompt) {
  const TurnReply reply =
      m_runner.start_turn(folder, std::nullopt, std::move(prompt), /*record_request=*/false,
                          /*announce=*/false, std::nullopt, TurnOptions{});
  // A failed turn and an error reply both give nothing, so error text does not pass for a draft.
  if (reply.failure || reply.is_error) return std::nullopt;
  return reply.text;
}

std::optional<std::string> TurnPrDraftAgent::active_chat_title(std::string_view folder) {
  const std::optional<std::string> sid = m_active.active_chat_id();
  if (!sid) return std::nullopt;
  // Only a chat of this project loads from its folder.
  const std::optional<records::Session> chat = store::load_session(m_data, folder, *sid);
  if (!chat) return std::nullopt;
  return chat->title;
}

}  // namespace lumo::turn
