// The road of a typed request to a chat's agent: queued while the chat's workspace is being set
// up, added to the agent's running turn (steered), put in the chat's queue while the agent works,
// or started as a turn now. When a turn ends, the requests that waited for it are sent together as
// the next turn, in the slot the registry already holds for them.
#pragma once

#include "base/Result.h"
#include "base/Thread.h"
#include "platform/RequestQueue.h"
#include "platform/TurnClaims.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Logger;
}
namespace lumo::store {
class EventSink;
}
namespace lumo::workspace {
class SetupTable;
}

namespace lumo::turn {

class SlashCommandCache;
class TurnRunner;

inline constexpr std::string_view kQueueChangedEvent = "lumo://queue-changed";

// What a send did: "sent" (a turn ran and ended), "queued" (with the waiting request's id) or
// "steered".
struct SendResult {
  std::string mode;
  std::optional<std::string> id;
  bool operator==(const SendResult&) const = default;
};

struct TypedRequest {
  std::string folder;
  std::string text;
  std::vector<std::string> attachments;
  bool queue = false;
  std::optional<std::size_t> at;
  // A chat of the project to send to; none: the project's active chat, or a new one.
  std::optional<std::string> sid;
  // Passed on by the chat's voice, which tells the user the result itself; any other request's
  // result is relayed to the chat's voice while the live voice is on its project.
  bool spoken = false;
};

// The agent's message for a request with attachments: the text, a blank line, the attachment
// header and the paths one a line.
std::string agent_message(std::string_view text, const std::vector<std::string>& attachments);
// The requests sent together: the typed texts trimmed and joined with a blank line, the
// attachments without repeats. The spoken ones go with them by their sources (queue_sources).
std::pair<std::string, std::vector<std::string>> merge_queued(const std::vector<platform::QueuedRequest>& requests);
// The agent's message for a delivery: agent_message, then each spoken request's task text, trimmed,
// after a blank line.
std::string delivered_message(std::string_view text, const std::vector<std::string>& attachments,
                              const std::vector<platform::VoiceOrigin>& spoken);
// The words of the spoken requests as their user asked them, each trimmed, blank ones left out,
// joined with "; ".
std::string spoken_request_words(const std::vector<platform::VoiceOrigin>& spoken);
// The base text with a note on the requests a stop did not send.
std::string unsent_queue_note(std::string_view base, const std::vector<std::string>& texts);

class RequestSender {
 public:
  // All must outlive the sender; the setup table may be null, and without the slash-command lists
  // no typed text counts as one of the agent's commands.
  RequestSender(TurnRunner& runner, platform::RequestQueue& queue, platform::TurnRegistry& turns,
                workspace::SetupTable* setup, store::EventSink& windows, platform::Analytics& analytics, base::Logger& log,
                SlashCommandCache* slash_commands = nullptr)
      : m_runner(runner), m_queue(queue), m_turns(turns), m_setup(setup), m_windows(windows), m_analytics(analytics),
        m_log(log), m_slash_commands(slash_commands) {}
  // Waits for the next turns it started.
  ~RequestSender();

  // Blocks for the whole turn when the request starts one. Error: "nothing to send", "no such chat"
  // (a named chat the project doesn't hold), or the turn's.
  Result<SendResult> send_typed_request(const TypedRequest& request);
  // Puts a request the user edited or moved back into the chat's queue at `at`, or, when the
  // chat is free, runs it as a turn now (blocking for the whole turn). Never steers. An empty
  // request changes nothing. Error: the turn's.
  Result<void> requeue_request(std::string_view folder, std::string_view sid, std::string_view text,
                               std::vector<std::string> attachments, std::size_t at);
  // Runs the turn with the request (in the claimed slot when one is given). The spoken requests
  // that waited in the queue (`spoken`) go with it: the turn is then a voice turn, their
  // in-flight records end with it, and the chat's voice is told the outcome in the voice's words.
  // Without them, and unless `voice_passed` (the chat's voice sent it and tells the user itself),
  // the agent's reply goes to the chat's voice while the live voice is on this project.
  Result<void> deliver_request_to_chat(std::string_view folder, std::string_view sid, std::string text,
                                       std::vector<std::string> attachments, std::optional<std::uint64_t> sent_at,
                                       std::optional<platform::TurnClaim> claim,
                                       std::optional<platform::ChatReservation> reservation, bool voice_passed = false,
                                       std::vector<platform::VoiceOrigin> spoken = {});
  // The turns' runner, for a request that takes a road of its own.
  TurnRunner& runner() { return m_runner; }
  // What an ending turn leaves for the chat's queue: the next turn goes on a thread of its own.
  void continue_or_return_queue(std::string_view folder, std::string_view sid, platform::TurnEnd end);
  // Starts what waits for a free chat.
  void start_next_for_chat(std::string_view folder, std::string_view sid);
  // Takes a waiting request back; true when there was one with that id.
  bool chat_unqueue(std::string_view folder, std::string_view sid, std::string_view id);
  // Waits until every next turn started so far has ended (for quitting and tests).
  void join();

 private:
  void send_next_queued(std::string_view folder, std::string_view sid, platform::TurnClaim claim,
                        std::vector<platform::QueuedRequest> requests);
  void queue_changed(std::string_view folder, std::string_view sid);
  // Whether the text runs one of the chat's agent's slash commands (a chat that does not load has
  // none).
  bool is_agent_command(std::string_view folder, std::string_view sid, std::string_view text);

  TurnRunner& m_runner;
  platform::RequestQueue& m_queue;
  platform::TurnRegistry& m_turns;
  workspace::SetupTable* m_setup;
  store::EventSink& m_windows;
  platform::Analytics& m_analytics;
  base::Logger& m_log;
  SlashCommandCache* m_slash_commands;
  // The next turns' threads: each one that has ended is joined when another starts.
  base::WorkerThreads m_threads;
};

}  // namespace lumo::turn
