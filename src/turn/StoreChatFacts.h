// The plain realisation of ChatFacts: chat records from the chat store, stop requests from the
// turn registry, chat events into the transcript and to the windows.
#pragma once

#include "store/ChatTasks.h"
#include "turn/QuestionSeams.h"

#include <functional>

namespace lumo::platform {
class DataFolder;
class TurnRegistry;
}  // namespace lumo::platform
namespace lumo::store {
class EventSink;
}

namespace lumo::turn {

// The chat modes; a mode outside these is never stored by the question flow.
bool is_known_chat_mode(std::string_view mode);

// The spoken chat names' check of an answer (the voice's, above this group); none: every answer
// is taken as one.
using ChatNameCheck =
    std::function<std::optional<std::string>(std::string_view answer, const std::optional<std::string>& card_sid)>;

class StoreChatFacts final : public ChatFacts {
 public:
  // `turns` may be null (no turn is then ever stopped); `auto_refused` tells whether Claude Code
  // refused its auto mode in this run (empty: never). All must outlive this object.
  StoreChatFacts(const platform::DataFolder& data, platform::TurnRegistry* turns, store::EventSink& events,
                 std::function<bool()> auto_refused = {}, store::TodoSource todos = {},
                 ChatNameCheck name_check = {});

  CardChatContext card_context(std::string_view sid) override;
  std::optional<std::string> answer_names_another_chat(std::string_view answer,
                                                       const std::optional<std::string>& card_sid) override;
  std::optional<std::string> folder_of_chat(std::string_view sid) override;
  bool chat_exists(std::string_view folder, std::string_view sid) override;
  bool stop_requested(std::string_view sid) override;
  std::optional<std::string> chat_title(std::string_view sid) override;
  std::optional<std::string> permission_mode(std::string_view folder, std::string_view sid) override;
  Result<std::string> leave_plan_mode(std::string_view folder, std::string_view sid) override;
  void record_chat_event(std::string_view folder, std::string_view sid, const records::JsonValue& event) override;
  bool claude_auto_refused() override { return m_auto_refused && m_auto_refused(); }

 private:
  const platform::DataFolder& m_data;
  platform::TurnRegistry* m_turns;
  store::EventSink& m_events;
  std::function<bool()> m_auto_refused;
  store::TodoSource m_todos;
  ChatNameCheck m_name_check;
};

}  // namespace lumo::turn
