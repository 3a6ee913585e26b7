// What a turn calls of the parts of the program that are not here yet or live elsewhere: the
// chains and automatic continuation, the voice's relay, the question cards, the sync
// of an imported chat with its agent's history and the windows' active chat. Each is a narrow
// interface with a realisation that does nothing, which the application uses where the real one
// is not there yet.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::harness {
struct HistoryCutContext;
}

namespace lumo::turn {

// The chains' side of every turn that carries the chain flag: before the agent runs, a step that
// waited for the user runs again; after it, the chain hands over, pauses, waits or finishes.
class ChainSteps {
 public:
  virtual ~ChainSteps() = default;
  virtual void resume_waiting_chain_step(std::string_view sid) = 0;
  // `stopped`: a stop request reached the turn before it completed.
  virtual void advance_chain_after_turn(std::string_view folder, std::string_view sid, bool stopped) = 0;
};

// Where no chains run: a turn has no chain step around it.
class NoChainSteps final : public ChainSteps {
 public:
  void resume_waiting_chain_step(std::string_view) override {}
  void advance_chain_after_turn(std::string_view, std::string_view, bool) override {}
};

// The user's actions on a chain ("continue", "hand_over", "cancel"): the confirmation, or the
// refusal.
class ChainActions {
 public:
  virtual ~ChainActions() = default;
  virtual Result<std::string> apply_chain_action(std::string_view id, std::string_view action) = 0;
};

// Where no chains run: every action is refused.
class NoChainActions final : public ChainActions {
 public:
  Result<std::string> apply_chain_action(std::string_view, std::string_view) override {
    return Error("This Lumo runs no chains.");
  }
};

// Loops, the project's first read, the project note and the automatic continuation after a
// usage limit.
class ChainHooks {
 public:
  virtual ~ChainHooks() = default;
  virtual bool project_read_pending(std::string_view, std::string_view) { return false; }
  virtual bool project_read_running(std::string_view) { return false; }
  // The one-time request for a LUMO-PROJECT line (project folder, chat id), when the project's note
  // is missing or older than the chat's main branch.
  virtual std::optional<std::string> project_note_request(std::string_view, std::string_view) { return std::nullopt; }
  virtual void save_project_note(std::string_view, std::string_view, std::string_view) {}
  // How many times in a row the chat was continued after a usage limit (the waiting entry goes).
  virtual std::uint32_t take_auto_continue_count(std::string_view) { return 0; }
  virtual bool auto_continue_on() { return false; }
  // Saves the chat's continuation (project folder, chat id, agent, account, reset time, count);
  // gives the chat's "limit_wait" event as compact JSON when the continuation was made, none when
  // it was not.
  virtual std::optional<std::string> save_auto_continue(std::string_view, std::string_view, records::HarnessId,
                                                        std::string_view, std::uint64_t /*reset_ms*/,
                                                        std::uint32_t /*count*/) {
    return std::nullopt;
  }
};
class NoChainHooks final : public ChainHooks {};

// One spoken relay for the live voice to say in its own words.
struct VoiceRelayItem {
  // "route" for the shared voice of the cross-chat modes, else the chat's id; none: the current voice.
  std::optional<std::string> route;
  std::optional<bool> relay;  // kept with the pending relay as given
  std::string text;
  std::optional<std::pair<std::string, std::string>> chat;  // (project folder, chat id)
  std::optional<std::uint64_t> turn;  // dropped when that turn has been stopped
  bool operator==(const VoiceRelayItem&) const = default;
};

// The live voice: the project its chat belongs to, and its list of pending relays.
class VoiceRelay {
 public:
  virtual ~VoiceRelay() = default;
  // The project folder of the chat the live voice is on; none while it is off.
  virtual std::optional<std::string> voice_active_chat() { return std::nullopt; }
  virtual void queue_voice_relay(VoiceRelayItem) {}
  // Gives the live voice `text` as project context, which it takes in without answering: the
  // voice of `route` (as in a relay), or the current voice when none. Dropped when no voice runs
  // there.
  virtual void post_project_context(std::optional<std::string> /*route*/, std::string /*text*/) {}
  // The one voice for all chats' note of chat `sid` after its topic changed (its digest line);
  // none when the chat is not among the chats that voice routes to.
  virtual std::optional<std::string> chat_update_note(std::string_view /*sid*/) { return std::nullopt; }
  // A request typed in the application reached chat `sid` at `now_ms`: the voice's check of its
  // own promised sends counts it as sent.
  virtual void note_typed_request(std::string_view /*sid*/, std::string_view /*text*/, std::uint64_t /*now_ms*/) {}
  // A spoken request that waited in a chat's queue is over (its turn ended, or it went back to the
  // message box or was taken out): the voice's list of requests in flight lets it go.
  virtual void finish_inflight_voice_request(std::uint64_t /*in_flight*/) {}
  // Chat `sid`'s turn has ended, its record no longer running: a voice that only its running turn
  // kept open (an archived chat's) may close now.
  virtual void chat_turn_ended(std::string_view /*folder*/, std::string_view /*sid*/) {}
};
class NoVoiceRelay final : public VoiceRelay {};

// The question and permission cards of a chat.
class QuestionCards {
 public:
  virtual ~QuestionCards() = default;
  virtual void cancel_chat_questions(std::string_view, std::string_view /*message*/) {}
  // Asks the chat's user one question with the two options and waits; the label chosen, or none
  // when the card was cancelled.
  virtual std::optional<std::string> ask_choice(std::string_view /*sid*/, std::string_view /*question*/,
                                                std::string_view /*header*/, std::string_view /*yes*/,
                                                std::string_view /*yes_description*/, std::string_view /*no*/,
                                                std::string_view /*no_description*/) {
    return std::nullopt;
  }
};
class NoQuestionCards final : public QuestionCards {};

// An imported chat's transcript kept in step with its agent's own history, and the turns undone
// since the chat's last turn cut from that history before the agent goes on.
class HistorySync {
 public:
  virtual ~HistorySync() = default;
  virtual void sync_agent_history(std::string_view, std::string_view) {}
  virtual void mark_agent_history_read(std::string_view, std::string_view) {}
  // May change the chat's record (its agent's session id): it is read again after this.
  virtual void cut_undone_turns(std::string_view /*folder*/, std::string_view /*sid*/) {}
};
class NoHistorySync final : public HistorySync {};

// The sync of the agents' histories (harness/histories/AgentHistorySync.h) and their cut
// (harness/histories/AgentHistoryCut.h).
class AgentHistorySync final : public HistorySync {
 public:
  // Both must outlive this object.
  AgentHistorySync(const platform::DataFolder& data, const harness::HistoryCutContext& cut)
      : m_data(data), m_cut(cut) {}
  void sync_agent_history(std::string_view folder, std::string_view sid) override;
  void mark_agent_history_read(std::string_view folder, std::string_view sid) override;
  void cut_undone_turns(std::string_view folder, std::string_view sid) override;

 private:
  const platform::DataFolder& m_data;
  const harness::HistoryCutContext& m_cut;
};

// What a chat waits for: an answer to an agent's question, a permission, or the user (its
// transcript shows the agent stopped, blocked).
enum class AttentionNeed : std::uint8_t { Answer = 0, Permission = 1, User = 2 };

// The chats that wait for the user: a question or permission card put before the user raises its
// chat, and the card's answer clears it; a turn's start takes its chat off the list, and its end
// looks at the chat's transcript again.
class ChatAttention {
 public:
  virtual ~ChatAttention() = default;
  // The chat `sid` of the project `folder` waits for `need`.
  virtual void notify_attention(std::string_view /*folder*/, std::string_view /*sid*/, AttentionNeed /*need*/) {}
  virtual void clear_attention(std::string_view /*sid*/) {}
  virtual void update_chat_attention(std::string_view /*folder*/, std::string_view /*sid*/) {}
};
class NoChatAttention final : public ChatAttention {};

// The session id of the windows' active chat (the chat list's selection), read afresh at each
// call; none when no chat is active.
class ActiveChatView {
 public:
  virtual ~ActiveChatView() = default;
  virtual std::optional<std::string> active_chat_id() = 0;
};
// Where no windows are: no chat is ever active.
class NoActiveChatView final : public ActiveChatView {
 public:
  std::optional<std::string> active_chat_id() override { return std::nullopt; }
};

// The windows' active chat, which the chats' operations also change.
class ActiveChat : public ActiveChatView {
 public:
  virtual void activate_chat(std::string_view folder, std::string_view sid) = 0;
  // No chat is active any more (the active one was hidden and none of its workspace is left).
  virtual void clear_active_chat() = 0;
};

// The active chat kept here alone, for a program without windows. Who follows the active chat
// (the live voice, whose voices follow it) is told after each change, outside the lock.
class PlainActiveChat final : public ActiveChat {
 public:
  std::optional<std::string> active_chat_id() override;
  void activate_chat(std::string_view folder, std::string_view sid) override;
  void clear_active_chat() override;
  // Set once, before any chat is activated.
  void set_changed(std::function<void()> changed) { m_changed = std::move(changed); }

 private:
  std::mutex m_mutex;
  std::optional<std::string> m_sid;
  std::function<void()> m_changed;
};

}  // namespace lumo::turn
