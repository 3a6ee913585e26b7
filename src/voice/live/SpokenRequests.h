// The small pieces around a spoken request: the requests handed to an agent whose result has not
// come back yet, the answers the live model gets for a send_claude call, the state note that tells
// the voice what still runs or that nothing was sent, the run state of a chat for a spoken request,
// and the image the live model gets for a screenshot.
#pragma once

#include "base/Log.h"
#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {
class TurnRegistry;
enum class TurnState : std::uint8_t;
}  // namespace lumo::platform
namespace lumo::workspace {
class SetupTable;
}

namespace lumo::voice::live {

// A spoken request handed to a chat and not finished yet.
struct InflightVoiceRequest {
  std::string chat_key;  // the key of the voice that made it
  std::string text;
  std::uint64_t id = 0;
};

// The spoken requests in flight, in the order they were registered, for the program's life. Ids
// start at 1 and are never reused.
class InflightVoiceRequests {
 public:
  // Registers a request and gives its id (taken before the list's lock, so entries may stand out
  // of id order).
  std::uint64_t register_inflight_voice_request(std::string chat_key, std::string text);
  // The texts of the requests of the voice `chat_key` (compared byte for byte), in list order.
  std::vector<std::string> inflight_voice_requests(std::string_view chat_key) const;
  // Removes every entry with the id; an unknown id changes nothing.
  void finish_inflight_voice_request(std::uint64_t id);

 private:
  std::atomic<std::uint64_t> m_next_id{0};
  mutable std::mutex m_mutex;
  std::vector<InflightVoiceRequest> m_requests;  // under m_mutex
};

// The note of every send_claude answer given while the agent's result is still to come.
inline constexpr std::string_view kNoResultYetNote =
    "You have NO result yet; results arrive only as a message from Lumo.";

// The send_claude answer once the request went to the chat labelled `chat` (started: it began a
// turn there): {"result", "chat", "speak", "note"}; `language` names the language to answer in.
nlohmann::ordered_json sent_answer(std::string_view chat, bool started, std::optional<std::string_view> language);
// The send_claude answer while the request waits in the Review window.
nlohmann::ordered_json in_review_answer(std::string_view chat, std::optional<std::string_view> language);

// Each text cut to 160 characters (the last one "…" when cut) between double quotes, appended.
void quoted_clipped_texts(std::span<const std::string> texts, std::vector<std::string>& out);

// The voice writer's state note before a user turn: the requests still in flight for the voice
// (`texts`, each quoted and cut to 160 characters), else, when the voice claimed a send that no
// send_claude call made, that nothing was sent; none otherwise. `bound`: the voice has a chat.
std::optional<std::string> nothing_sent_note(const std::vector<std::string>& texts, bool claimed, bool send_called,
                                             bool bound);

// The run state of a chat for a spoken request: NotRunning (2) while its workspace's set-up is
// busy, otherwise its running turn's state. `setups` none: no workspace is ever being set up.
platform::TurnState chat_busy_for_voice(const workspace::SetupTable* setups, const platform::TurnRegistry& turns,
                                        std::string_view sid);

// Makes the JPEG the live model gets for a PNG screenshot (its target written atomically); an
// error text on failure.
using ScreenshotToJpeg =
    std::function<Result<void>(const std::filesystem::path& png, const std::filesystem::path& jpeg)>;

// The image for the live model of the screenshot at `path`: its ".voice.jpg" beside it (made once
// with `to_jpeg`), else the screenshot file itself; none when neither can be read. Only a file
// inside `screenshots` (the project's screenshots folder, links resolved) is shown: a path from
// a saved history that leads anywhere else is refused with a log line.
std::optional<std::pair<std::string, std::string>> voice_image_for_screenshot(const std::filesystem::path& path,
                                                                            const std::filesystem::path& screenshots,
                                                                            const ScreenshotToJpeg& to_jpeg,
                                                                            base::Logger& log);

}  // namespace lumo::voice::live
