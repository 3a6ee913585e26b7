// The chat titles' reach into the rest of the application: events to the windows, the write-back
// into the agents' own stores, and, until their owners exist, the live voice and the active chat.
#pragma once

#include "turn/ChatTitleJob.h"
#include "harness/histories/AgentTitles.h"
#include "store/ChatTitles.h"
#include "workspace/ChatWorkName.h"

namespace lumo::store {
class EventSink;
}

namespace lumo::voice::live {
class VoiceRegistry;
}

namespace lumo::app {

class ChatTitleHooks final : public store::TitleHooks, public workspace::ChatWorkHooks {
 public:
  // All must outlive this.
  ChatTitleHooks(store::EventSink& events, const harness::AgentTitleWriter& writer,
                 voice::live::VoiceRegistry& voices)
      : m_events(events), m_writer(writer), m_voices(voices) {}

  void emit(std::string_view event, std::string payload) override;

  void write_agent_title(const records::Session& session) override;
  // Handed to the chat's live voice; dropped when the chat has none.
  void post_project_context(std::string_view sid, std::string_view text) override;
  // FIXME: the turn runner's active chat once it exists; none until then.
  std::optional<std::string> active_chat_id() override;

 private:
  store::EventSink& m_events;
  const harness::AgentTitleWriter& m_writer;
  voice::live::VoiceRegistry& m_voices;
};

}  // namespace lumo::app
