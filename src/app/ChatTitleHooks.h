// The chat titles' reach into the rest of the application: events to the windows, the write-back
// into the agents' own stores, and, until their owners exist, the live voice, the active chat and
// the backend client.
#pragma once

#include "commands/ChatTitleJob.h"
#include "harness/AgentTitles.h"
#include "store/ChatTitles.h"
#include "workspace/ChatWorkName.h"

#include <mutex>

namespace lumo::shell {
class Shell;
}

namespace lumo::app {

class ChatTitleHooks final : public store::TitleHooks, public workspace::ChatWorkHooks {
 public:
  // `shell` until close(); `writer` must outlive this.
  ChatTitleHooks(shell::Shell& shell, const harness::AgentTitleWriter& writer)
      : m_shell(&shell), m_writer(writer) {}

  // Events go to the windows while the shell is there: a title job may still end while the
  // application closes.
  void emit(std::string_view event, std::string payload) override;
  void close();

  void write_agent_title(const records::Session& session) override;
  // FIXME: handed to the chat's live voice once voice sessions exist; dropped until then.
  void post_project_context(std::string_view sid, std::string_view text) override;
  // FIXME: the turn runner's active chat once it exists; none until then.
  std::optional<std::string> active_chat_id() override;

 private:
  std::mutex m_mutex;
  shell::Shell* m_shell;
  const harness::AgentTitleWriter& m_writer;
};

// Until the backend client is wired: every call is skipped, so titles fall back to the first line
// of the chat's request and work names to its first words.
class UnwiredTitleBackend final : public commands::TitleBackend {
 public:
  explicit UnwiredTitleBackend(base::Logger& log) : m_log(log) {}
  void title(const commands::TitleRequest& request, commands::TitleReplyHandler done) override;

 private:
  base::Logger& m_log;
};

}  // namespace lumo::app
