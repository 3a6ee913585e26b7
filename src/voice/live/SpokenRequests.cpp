/*
 * Follows spoken requests from hand-over to finish and words what the live model is told about
 * them. Registered requests sit in a list under a mutex and are read out as copies, so a note can
 * be built from them without holding the lock. The id given at registration has to come back to
 * finish the request, or its text stays in the list. The two send_claude answers share one JSON
 * builder and differ in result word, spoken clause and note. The screenshot function stands apart:
 * it checks where a path leads, then makes or reuses a JPEG and returns a MIME type with the
 * bytes.
 */
#include "voice/live/SpokenRequests.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"
#include "platform/TurnRegistry.h"
#include "voice/live/SpokenLanguage.h"
#include "workspace/SetupTable.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace lumo::voice::live {

void quoted_clipped_texts(std::span<const std::string> texts, std::vector<std::string>& out) {
  // The limit covers the text alone: with both quotes an item can reach 162 characters. Quotes
  // inside a text are not escaped.
  constexpr std::size_t kQuotedTextLimit = 160;
  for (const std::string& text : texts)
    out.push_back("\"" + base::truncate_ellipsis(text, kQuotedTextLimit) + "\"");
}

namespace {

using Json = nlohmann::ordered_json;

Json send_claude_answer(std::string_view result, std::string_view chat, std::string speak, std::string_view note) {
  // The ordered JSON type keeps these keys in the order written here.
  return Json{{"result", result}, {"chat", chat}, {"speak", std::move(speak)}, {"note", note}};
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened gives none, while an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::uint64_t InflightVoiceRequests::register_inflight_voice_request(std::string chat_key, std::string text) {
  // fetch_add returns the value before the addition, so the first id is 1 and the struct's default
  // 0 is not handed out.
  const std::uint64_t id = m_next_id.fetch_add(1) + 1;
  std::lock_guard lock(m_mutex);
  m_requests.push_back(InflightVoiceRequest{std::move(chat_key), std::move(text), id});
  return id;
}

std::vector<std::string> InflightVoiceRequests::inflight_voice_requests(std::string_view chat_key) const {
  std::vector<std::string> texts;
  std::lock_guard lock(m_mutex);
  for (const InflightVoiceRequest& request : m_requests)
    if (request.chat_key == chat_key) texts.push_back(request.text);
  return texts;
}

void InflightVoiceRequests::finish_inflight_voice_request(std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  // Matching by id keeps two requests with the same voice and the same words apart.
  std::erase_if(m_requests, [&](const InflightVoiceRequest& request) { return request.id == id; });
}

Json sent_answer(std::string_view chat, bool started, std::optional<std::string_view> language) {
  // For a chat labelled "Deneb" the clause is "that Deneb has started" or "that it went to Deneb",
  // in step with the result word chosen below.
  const std::string clause =
      started ? fmt::format("that {} has started", chat) : fmt::format("that it went to {}", chat);
  return send_claude_answer(started ? "started" : "sent", chat, routing::speak_line(language, clause), kNoResultYetNote);
}

Json in_review_answer(std::string_view chat, std::optional<std::string_view> language) {
  return send_claude_answer("in_review_not_sent", chat, routing::speak_line(language, fmt::format("that it is in Review, for {}", chat)),
                "The user approves, cancels or changes it by click or by voice — when they say so, call answer_review "
                "(approve / cancel / edit with the whole revised request). Never decide for them; you'll be told if "
                "they click.");
}

std::optional<std::string> nothing_sent_note(const std::vector<std::string>& texts, bool claimed, bool send_called,
                                             bool bound) {
  // Requests in flight win over an unmade send: with any text present, `claimed` and `send_called`
  // are not looked at. Two texts come out as "fix login", "run tests".
  if (!texts.empty()) {
    std::vector<std::string> items;
    quoted_clipped_texts(texts, items);
    std::string joined;
    for (const std::string& item : items) {
      if (!joined.empty()) joined += ", ";
      joined += item;
    }
    return fmt::format(
        "(Lumo state, not from the user: the agent is still working on {} — no result yet.{})", joined,
        bound ? " A new request still goes now with send_claude; an answer to the agent's question goes with answer_ask."
              : "");
  }
  if (claimed && !send_called) {
    return std::string(
        "(Lumo state, not from the user: nothing has been sent to the agent yet. If the user wants this done, call "
        "send_claude now; never say it's done.)");
  }
  return std::nullopt;
}

platform::TurnState chat_busy_for_voice(const workspace::SetupTable* setups, const platform::TurnRegistry& turns,
                                        std::string_view sid) {
  // A busy set-up answers before the registry is asked, so it hides any turn state recorded there.
  if (setups && setups->busy(sid)) return platform::TurnState::NotRunning;
  return turns.running_turn_state(sid);
}

std::optional<std::pair<std::string, std::string>> voice_image_for_screenshot(const std::filesystem::path& path,
                                                                            const std::filesystem::path& screenshots,
                                                                            const ScreenshotToJpeg& to_jpeg,
                                                                            base::Logger& log) {
  // The path may come from a history file on disk: what it names must be one of the project's
  // own screenshots, not any file of the user's that the model would then be shown.
  const Result<std::filesystem::path> real = platform::canonical_path(path);
  // Both paths are resolved before they are compared, so a link or a `..` is judged by where it
  // ends up.
  const Result<std::filesystem::path> folder = platform::canonical_path(screenshots);
  if (!real) return std::nullopt;  // the screenshot is gone
  // The folder itself is refused as well, and a folder that can't be resolved refuses every path.
  if (!folder || *real == *folder || !platform::path_is_within(*real, *folder)) {
    log.line(fmt::format("[gemini] voice image: {} is not one of the project's screenshots", path.string()));
    return std::nullopt;
  }
  // Only a lowercase ending is cut: a.png becomes a.voice.jpg, a.PNG becomes a.PNG.voice.jpg.
  std::string base = path.string();
  if (base.ends_with(".png")) base.resize(base.size() - 4);
  const std::filesystem::path jpg = base + ".voice.jpg";
  std::error_code error;
  (void)std::filesystem::status(jpg, error);  // only its error counts
  if (error || !std::filesystem::exists(jpg, error)) {
    // A failed conversion is logged but doesn't end the call; the screenshot file is read further
    // down instead.
    if (auto made = to_jpeg(path, jpg); !made) {
      log.line(fmt::format("[gemini] voice image: {}", made.error().message()));
      std::filesystem::remove(jpg, error);  // best effort: a half-made file must not be used next time
    }
  }
  if (auto bytes = read_whole(jpg)) return std::pair<std::string, std::string>("image/jpeg", std::move(*bytes));
  auto bytes = read_whole(path);
  if (!bytes) return std::nullopt;
  // The type comes from the file name, not from the bytes; any ending but .png, in either case,
  // counts as JPEG.
  const bool png = base::ascii_lower(path.string()).ends_with(".png");
  return std::pair<std::string, std::string>(png ? "image/png" : "image/jpeg", std::move(*bytes));
}

}  // namespace lumo::voice::live
