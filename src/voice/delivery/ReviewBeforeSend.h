// A spoken request held in the Review window before it goes out: the record the window shows,
// the voice told that nothing was sent yet, and the wait for the user's decision (approve, edit,
// send elsewhere, cancel), from the window or by voice. A request whose window cannot open, or
// that a newer request replaces, is not sent: the voice is told and its saved review goes.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Logger;
}
namespace lumo::turn {
class ReviewFlow;
}
namespace lumo::workspace {
class SetupTable;
}

namespace lumo::voice::delivery {

inline constexpr std::string_view kReviewCancelledText =
    "The user cancelled the request in the Review window. Tell them, briefly, that you cancelled it.";
inline constexpr std::string_view kReviewNotOpenedText =
    "The Review window could not open, so the request was not sent. Tell the user, briefly, that nothing was sent "
    "and that they can ask again.";
inline constexpr std::string_view kReviewReplacedText =
    "A newer request took this one's place in the Review window, so this one was not sent. Tell the user, briefly, "
    "that only the newer request waits for review.";
inline constexpr std::string_view kNewChatStaysOpen = " The new session stays open, with nothing sent to it.";
inline constexpr std::string_view kChosenInReview = " (chosen in the review window)";

// A spoken request as it reaches the Review window; the review may change its text, folder,
// target and route label.
struct ReviewRequest {
  std::string text;                         // the request text, refined when refinement ran
  std::vector<std::string> convo;           // the delivery's conversation lines
  std::vector<std::string> shots;           // the screenshots taken from the voice
  std::vector<std::string> attach;          // the attachments, then the chat's waiting files
  std::string folder;                       // the chat's project folder
  std::optional<std::string> target;        // the chat it is for; none: the active chat
  std::optional<std::string> route_label;   // the chat routing chose
  std::optional<std::string> new_chat_note; // set for a request to a chat just opened for it
  std::optional<std::string> leading_note;  // goes ahead of the tool answer's status
  std::optional<std::string> language;      // the language of the user's last words, when known
  std::string voice_key;                    // the chat key of the voice that heard it
  bool voice_has_own_chat = false;          // the voice belongs to one chat
  bool several_chats = false;               // the voice serves several chats
  bool reviewed = false;                    // set once the user approved it
};

// A chat the user picked in the window, opened: its project folder, its id and its label.
struct OpenedChat {
  std::string folder;
  std::string sid;
  std::string label;
};

// The application's chats, as the review reaches them.
class ReviewChats {
 public:
  virtual ~ReviewChats() = default;
  // The application's active chat, asked whenever the request has no target.
  virtual std::optional<std::string> active_chat() = 0;
  // Opens the chat or project the user picked in the window; an error says why it could not (the
  // request then goes on where it was going).
  virtual Result<OpenedChat> open_chat(std::string_view destination) = 0;
};

// The voice that heard the request.
class ReviewVoice {
 public:
  virtual ~ReviewVoice() = default;
  // Answers the voice's tool call of the request (to its call id and tool).
  virtual void answer_tool(nlohmann::ordered_json answer) = 0;
  // Queues a message for the voice.
  virtual void tell_voice(std::string text) = 0;
};

struct ReviewParts {
  const platform::DataFolder& data;
  turn::ReviewFlow& reviews;
  // None: no turn runs / no workspace is being set up.
  const platform::TurnRegistry* turns;
  const workspace::SetupTable* setups;
  base::Logger& log;
  ReviewChats& chats;
  ReviewVoice& voice;
};

// The chat a request goes to as the one voice names it: the chat's workspace label ("the chat"
// without a chat or a label), and for a chat just opened for the request, " in " and its project.
std::string one_voice_chat_label(const platform::DataFolder& data, std::string_view folder,
                                 const std::optional<std::string>& chat, bool new_chat);

// The request as the window shows it: {"instruction", "convo", "shots", "attach",
// "destination", "folder"[, "may_join"[, "delivery"]]}. `may_join` is there for a known chat
// of a voice of its own (not one serving several chats); `delivery` then, while a turn runs
// there and its workspace is not being set up: "steer" when it can take the request now, else
// "queue".
nlohmann::ordered_json review_record(const ReviewParts& parts, const ReviewRequest& request);

enum class ReviewEnd { Approved, Cancelled };

// Holds the request in the Review window until the user decides. The voice's tool call is
// answered at once with a note that nothing was sent yet. Approved: the request goes on with the
// text the user approved, marked reviewed, to the chat they picked when they picked another.
// Cancelled (by the user, because the window did not open, or because a newer request replaced
// this one): nothing is sent and the voice is told, unless it gave the cancel itself. Blocks,
// without a time limit, until the decision: call it on a blocking thread.
ReviewEnd review_voice_request(const ReviewParts& parts, ReviewRequest& request);

}  // namespace lumo::voice::delivery
