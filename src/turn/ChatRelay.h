// What is said to the user about a chat: every text for the live voice goes through
// queue_relay_for_chat, which picks the voice that should say it (the chat's own, or the shared
// voice of the cross-chat modes) and names the chat's project, workspace and title where the
// voice must tell chats apart. Also the relays of agent notes, of a turn a kept Claude Code
// process began by itself, and of a project's first read.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Session.h"
#include "turn/TurnNeighbours.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
class TurnClaims;
}

namespace lumo::turn {

class TurnRunner;
struct TurnReply;

inline constexpr std::string_view kRelayBriefly = "Relay this to the user, briefly: ";
inline constexpr std::string_view kRelayAgentNote = "Relay this to the user, briefly, as a note from the agent: ";

struct RelayRequest {
  std::string folder;
  std::optional<std::string> sid;
  std::optional<bool> relay;
  std::string text;
  std::optional<std::uint64_t> turn;  // the running turn the text is about
};

// The cross-chat voice settings, each true only when the setting holds the JSON value true.
struct CrossChatVoice {
  bool router = false;
  bool super = false;
  bool super_plus = false;
  bool mega = false;
  bool any() const { return router || super || super_plus || mega; }
  // The super mode, plain or plus.
  bool super_on() const { return super || super_plus; }
  // The voice mode as analytics name it: "mega", "super_plus", "super", "router" or "session".
  std::string_view mode_name() const;
  static CrossChatVoice from_settings(const platform::Settings& settings);
};

// The last component of the project folder, or the whole text when it has none.
std::string relay_project_name(std::string_view folder);
// The chat's title when it holds more than white space, else "New chat".
std::string relay_chat_title(const std::optional<records::Session>& chat);

// "From project "<project>", workspace "<workspace>", chat "<title>": ", put before what a voice of
// several chats hears about one chat.
std::string relay_chat_prefix(std::string_view project, std::string_view workspace, std::string_view title);
// "root" for a chat without a workspace, a missing one or the project's own; "new chat" while the
// workspace's name is still being chosen; else the workspace's name.
std::string chat_workspace_label(const platform::DataFolder& data, std::string_view folder,
                                 const std::optional<records::Session>& chat);

// The relay as the voice gets it (`chat` is the loaded record, none when it did not load).
VoiceRelayItem relay_item(const RelayRequest& request, const CrossChatVoice& voice,
                          const std::optional<records::Session>& chat, std::string_view workspace_label);

// Loads what the relay names and hands it to the voice. Never fails.
void queue_relay_for_chat(const platform::DataFolder& data, VoiceRelay& voice, const RelayRequest& request);

// An agent's note through the helper, dropped when the turn it came from was stopped.
void relay_agent_note(const platform::DataFolder& data, VoiceRelay& voice, const platform::TurnClaims& claims,
                      std::string_view folder, const std::optional<std::string>& sid, std::optional<bool> relay,
                      std::string_view text, std::uint64_t at_ms);

// "The agent finished the request "<request>". Relay this to the user, briefly: <result>" (the
// request trimmed and cut to 300 characters), or its forms without a request or without a
// result: what a voice hears when the agent finished a spoken request.
std::string agent_finished_relay_text(std::optional<std::string_view> request, std::string_view result);
// What a voice hears when the agent could not run a spoken request: the error cut to 200
// characters.
std::string turn_failed_text(std::string_view error);

// What to relay of a turn's reply: the briefly-relay text of the trimmed reply; none for a failed
// turn, an empty reply or a turn the user stopped.
std::optional<std::string> reply_relay_text(const TurnReply& reply);

// A turn the chat's kept Claude Code process began by itself, run as a turn of the chat on the
// calling thread while that process is alive (as the runner's agents' side tells); its reply is
// relayed while the live voice is on this project.
void on_agent_self_started_turn(TurnRunner& runner, std::string_view folder, std::string_view sid);

// What a project's first read needs of the chains.
class ProjectReads {
 public:
  virtual ~ProjectReads() = default;
  virtual void set_project_read_chat(std::string_view sid, bool on) = 0;
  // Runs the read turn and waits for it: its summary, if any. The turn sets `stopped` when the
  // user stopped it.
  virtual Result<std::optional<std::string>> project_read_turn(std::string_view folder, std::string_view sid,
                                                               std::atomic<bool>& stopped) = 0;
  virtual void save_project_read_note(std::string_view folder, std::string_view sid, std::string_view summary) = 0;
};

// The project's first read in a chat: the agent reads the project and its summary becomes the
// project note, the agent's read mark and, with the live voice on this project, a relay.
// Errors: "no such chat", "unknown agent <text>", or the read turn's.
Result<void> run_project_read(const platform::DataFolder& data, VoiceRelay& voice, ProjectReads& reads,
                              std::string_view folder, std::string_view sid);

}  // namespace lumo::turn
