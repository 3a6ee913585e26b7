// Which chat a spoken request is for when one voice serves all chats: the user's answer to Lumo's
// last question, the chats the words name, the talk chat, and otherwise the backend's router
// (POST /v1/route) with one card per candidate chat; every failure ends in a question to the
// user. Also the "Not sent" answers for the voice when the decision is to ask or to decline.
#pragma once

#include "platform/Forward.h"
#include "store/ChatTasks.h"
#include "voice/routing/RouterCandidates.h"
#include "voice/routing/TalkChat.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {
class ServerClient;
}
namespace lumo::base {
class Clock;
class Logger;
}
namespace lumo::workspace {
class GitRunner;
}

namespace lumo::voice::routing {

// The distance between a spoken word and a chat's name part, in characters.
using EditDistance = std::function<std::size_t(std::string_view, std::string_view)>;

// What the routing reads of the application's windows.
class RouterScreen {
 public:
  virtual ~RouterScreen() = default;
  // The chat on screen, none when no chat is.
  virtual std::optional<std::string> active_chat_id() = 0;
  virtual bool hub_window_focused() = 0;
};

// What the routing reaches of the application.
struct RouterParts {
  const platform::DataFolder& data;
  const workspace::GitRunner& git;
  base::Clock& clock;
  base::Logger& log;
  // The client of Lumo's server, whose router is asked.
  backend::ServerClient& server;
  RouterScreen& screen;
  // The agents' own task lists where a chat keeps none (OpenCode's todo rows); none: only stored lists.
  store::TodoSource todos = {};
};

// The decision over session ids, with the candidates it was made among.
struct RoutedDecision {
  RouteDecision decision;
  std::vector<RouteCandidate> candidates;
};

// Decides where the request goes; blocks while the router answers (at most 20 seconds). Never
// fails: no candidates, an unreachable router or an answer it can't use ask the user.
RoutedDecision mega_decide(const RouterParts& parts, std::string_view instruction,
                           const std::optional<std::string>& voice_target, const std::vector<std::string>& conversation);

// {"status": "Not sent ..."} for a question or a decline, the question naming the offered chats by
// their workspace and the router's note on each (or its title); {} for a route.
nlohmann::ordered_json mega_unsure_texts(const RouteDecision& decision, const std::vector<RouteCandidate>& candidates);

// The chat names the text mentions, once each, in the names' order: a word of four or more
// letters or digits equal to the name's workspace part (cut at "#"), or for parts of five or more
// characters within one edit of it. "root", "main", "default" and parts under four characters are
// never mentioned.
std::vector<std::string> chats_named_in_text(std::string_view text, const std::vector<std::string>& names,
                                             const EditDistance& distance);

}  // namespace lumo::voice::routing
