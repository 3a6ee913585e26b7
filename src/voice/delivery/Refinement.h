// The refinement of a spoken request: the request as the voice worded it, the recent conversation
// and the project's code names that occur in it go to the backend's "refine" call, whose answer
// becomes the request text. A call that fails or answers nothing useful leaves the voice's words:
// refinement never holds a request back.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Logger;
}
namespace lumo::backend {
class ServerClient;
}

namespace lumo::voice::delivery {

// An instruction longer than this many characters is not refined at all.
inline constexpr std::size_t kRefineInstructionLimit = 4000;
// The conversation lines sent along add up to at most this many characters.
inline constexpr std::size_t kRefineConvoLimit = 16000;
// At most this many names, of at most this many characters each, are sent.
inline constexpr std::size_t kRefineNameCount = 200;
inline constexpr std::size_t kRefineNameLength = 200;

// The names to send: the first 200 of `names`, in their order, that have at most 200 characters;
// longer ones are left out and do not count.
std::vector<std::string> first_short_names(const std::vector<std::string>& names);

// The body of the "refine" call: {"instruction", "convo", "names", "chat", "label"}, the chat and
// label null when absent.
nlohmann::ordered_json refine_request(std::string_view instruction, const std::vector<std::string>& convo,
                                      const std::vector<std::string>& names, const std::optional<std::string>& chat,
                                      const std::optional<std::string>& label);

// The refined text of an answer: its `text` trimmed, when it is a string that holds more than
// white space; none otherwise.
std::optional<std::string> refined_text(const std::optional<nlohmann::ordered_json>& answer);

struct RefineParts {
  const platform::DataFolder& data;
  // None: no client of the server given; the request goes as the voice worded it.
  backend::ServerClient* backend;
  base::Logger& log;
  // The project's code names found in the instruction, looked up in the work folder of the
  // voice's own chat; none given: no names.
  std::function<std::vector<std::string>(std::string_view instruction)> code_names;
};

struct RefineInput {
  std::string instruction;
  std::string folder;                       // the chat's project folder
  std::optional<std::string> target;        // the chat the request is for
  std::optional<std::string> active_chat;   // the application's active chat, used without a target
  std::vector<std::string> convo;           // the delivery's conversation lines, oldest first
  bool several_chats = false;               // the voice serves several chats (its super mode)
};

// The text a spoken request goes on with: the backend's refinement of the instruction, or the
// instruction itself. Refinement runs only while the settings ask for it (the voice serves
// several chats, `voice_mega`, or `process_transcript`); a refined text that will reach the
// agent without the Review window (`review_before_send` off) is logged as such. Blocks for the
// backend call (at most its 20 seconds): call it on a blocking thread.
std::string refine_voice_request(const RefineParts& parts, const RefineInput& input);

}  // namespace lumo::voice::delivery
