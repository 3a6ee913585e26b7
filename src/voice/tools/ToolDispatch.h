// Runs the voice model's tool calls: refuses a call already made in the same user turn, counts
// each call, answers the quick tools at once and runs every other one as a task, and gives a clear
// error answer for every other name, so that no call is ever left without an answer (a voice with
// a call outstanding never settles and never parks).
#pragma once

#include "base/Result.h"
#include "snapshot/GithubStart.h"
#include "voice/tools/AgentToolParts.h"
#include "voice/tools/ScreenshotTool.h"
#include "turn/ChatOperations.h"
#include "voice/tools/StartStopTools.h"
#include "voice/live/ToolAnswers.h"
#include "voice/live/ToolArgs.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::base {
class Runtime;
}
namespace lumo::turn {
struct SendResult;
struct Services;
struct TypedRequest;
}  // namespace lumo::turn

namespace lumo::voice::delivery {
struct VoiceDeliveryParts;
}
namespace lumo::voice::routing {
struct SpokenRouting;
class ProjectVocabulary;
}

namespace lumo::voice::live {

class VoiceAnswerTools;
class VoiceRelays;

// A chat started for the voice from a GitHub item (turn::new_chat_for_voice).
using VoiceNewChat = turn::VoiceStartedChat;

// The chats the session tools list, open and start by voice. The calls block (the tools run as
// tasks on blocking workers).
class VoiceSessionChats {
 public:
  virtual ~VoiceSessionChats() = default;
  // A project's previous chats as the voice is told them (after a sync with the agents' histories).
  virtual std::string describe_sessions(std::string_view folder) = 0;
  // The chat the voice named made the current one: the sentence for the voice, or (as the error)
  // why not.
  virtual Result<std::string> open_chat(std::string_view target) = 0;
  // A new chat for the GitHub item ("pr" or "issue", its number) in the project the words name.
  virtual Result<VoiceNewChat> start_chat_from_github(std::string_view project, std::string_view kind,
                                                      std::uint64_t number) = 0;
  // Typed requests' road to a chat's agent (the request sender's send_typed_request), which a new
  // chat's first message takes. Blocks while the turn it starts runs.
  virtual Result<turn::SendResult> send_request(const turn::TypedRequest& request) = 0;
};

// Tools without the chats: no previous chats are described, and nothing is opened, started or
// sent.
class NoVoiceSessionChats final : public VoiceSessionChats {
 public:
  std::string describe_sessions(std::string_view) override { return {}; }
  Result<std::string> open_chat(std::string_view) override;
  Result<VoiceNewChat> start_chat_from_github(std::string_view, std::string_view, std::uint64_t) override;
  Result<turn::SendResult> send_request(const turn::TypedRequest&) override;
};

VoiceSessionChats& no_voice_session_chats();

struct VoiceToolParts {
  ToolAnswerParts answers;
  base::Runtime& runtime;
  // Where the agent's result, or the news that the request did not reach it, goes to be spoken.
  VoiceRelays& relays;
  // What the tools that read and change the chats' agents reach.
  AgentToolParts& agents;
  ScreenshotToolParts screenshot;
  // What the tools that start and stop work reach.
  StartStopParts start_stop = {};
  // The answers to the agents' questions and to the Review window; without them those tools say
  // they can't be done by voice.
  VoiceAnswerTools* answering = nullptr;
  // What the session tools reach. Like the other references here it is copied into every task, so
  // its owner outlives the runtime's tasks.
  VoiceSessionChats& sessions = no_voice_session_chats();
  // What a spoken request's delivery reaches (the agents' turns, the message boxes, the send
  // check); without it a request by voice is refused.
  delivery::VoiceDeliveryParts* delivery = nullptr;
  // The routing of spoken requests while one voice serves all chats; none: every request goes to
  // the voice's own chat.
  const routing::SpokenRouting* routing = nullptr;
  // The project vocabulary that find_name looks names up in; none: it finds nothing.
  routing::ProjectVocabulary* vocabulary = nullptr;
  // A project folder's open pull requests and issues (GithubCli::github_items_list), for the lists
  // of what a chat can be started from; none: the voice is offered no GitHub items.
  snapshot::GithubItemsList github_items = {};
  // The chats' operations (turn/ChatOperations) the tools open, make and start chats with; none:
  // the tools say they can't do that here.
  turn::Services* chats = nullptr;
};

// One call of the model, as a tool's body receives it. Its answer goes back once: a second answer,
// and the dispatcher's fallback after a task that ended without answering, are dropped.
class VoiceToolCall {
 public:
  VoiceToolCall(const ToolAnswerParts& answers, VoiceContext context, std::string name, std::string id,
                nlohmann::ordered_json args);

  const VoiceContext& context() const { return m_context; }
  const std::string& name() const { return m_name; }
  const std::string& id() const { return m_id; }
  const nlohmann::ordered_json& args() const { return *m_args; }
  const ToolAnswerParts& answers() const { return m_answers; }

  // Answers under the name the model called; false when the call was answered already.
  bool answer(nlohmann::ordered_json answer) const;
  bool answered() const { return m_answered->load(); }

 private:
  ToolAnswerParts m_answers;
  VoiceContext m_context;
  std::string m_name;
  std::string m_id;
  // Shared by the copies a task and its end make; never changed.
  std::shared_ptr<const nlohmann::ordered_json> m_args;
  std::shared_ptr<std::atomic<bool>> m_answered = std::make_shared<std::atomic<bool>>(false);
};

// A tool's body. A quick one runs on the voice's loop before the dispatcher returns; a task runs on
// a blocking worker of the runtime, with its own copy of the parts (it may outlive the dispatcher).
using VoiceToolBody = void (*)(const VoiceToolParts& parts, const VoiceToolCall& call);

class VoiceToolDispatch {
 public:
  explicit VoiceToolDispatch(VoiceToolParts parts) : m_parts(std::move(parts)) {}

  // Runs one call: answers at once what needs no work, and starts a task for the rest, which
  // answers when it has done its part. Returns when the call is answered or its task started.
  void dispatch_voice_tool_call(VoiceContext context, std::string name, std::string id,
                                nlohmann::ordered_json args);

  const ToolAnswerParts& answers() const { return m_parts.answers; }
  // What the tools reach; the send check's backup send takes the same road as send_claude.
  const VoiceToolParts& parts() const { return m_parts; }

 private:
  // True (and the call answered) when a chat's voice made the same call already in this turn.
  bool refused_as_repeat(const VoiceContext& context, const std::string& name, const std::string& id,
                         const nlohmann::ordered_json& args);
  // A chat voice's call as its send check remembers it: what the tool did, and the work that the
  // chain and new_workspace calls sent.
  void note_for_send_check(const VoiceContext& context, std::string_view name, const nlohmann::ordered_json& args);
  void track(std::string_view event, nlohmann::ordered_json properties);
  void start_task(VoiceToolBody body, VoiceToolCall call);

  VoiceToolParts m_parts;
};

}  // namespace lumo::voice::live
