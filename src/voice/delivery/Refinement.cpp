/*
 * Decides whether the backend's rewording replaces a spoken request, and hands back the original
 * instruction at each point where that can't be done. The settings gate comes first, then the
 * names, chat and label are gathered, then the size and client checks run, and the blocking call
 * is last. The helpers before it shape the request body and read the answer, so a failed call and
 * an answer without usable text take the same path back to the caller's words.
 */
#include "voice/delivery/Refinement.h"

#include "backend/BackendRequest.h"
#include "backend/ServerClient.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/ChatStore.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::voice::delivery {

namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The backend's answer to the call, waited for; none when it was skipped or failed (the call
// itself logs why).
std::optional<Json> ask_refine(backend::ServerClient& backend, Json body) {
  std::optional<records::JsonValue> answer =
      backend::backend_call_waited(backend, "refine", records::JsonValue(std::move(body)));
  return answer ? std::optional<Json>(answer->get()) : std::nullopt;
}

}  // namespace

std::vector<std::string> first_short_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (kept.size() == kRefineNameCount) break;
    // Skipping happens after the count check and adds nothing to `kept`: five overlong names
    // followed by 200 short ones still give 200 names.
    if (base::scalar_count(name) > kRefineNameLength) continue;
    kept.push_back(name);
  }
  return kept;
}

Json refine_request(std::string_view instruction, const std::vector<std::string>& convo,
                    const std::vector<std::string>& names, const std::optional<std::string>& chat,
                    const std::optional<std::string>& label) {
  Json body = Json::object();
  body["instruction"] = std::string(instruction);
  body["convo"] = convo;
  body["names"] = names;
  body["chat"] = optional_text(chat);
  body["label"] = optional_text(label);
  return body;
}

std::optional<std::string> refined_text(const std::optional<Json>& answer) {
  if (!answer) return std::nullopt;
  return base::trimmed_string_or_none(*answer, "text");
}

std::string refine_voice_request(const RefineParts& parts, const RefineInput& input) {
  const bool one_voice = backend::voice_mega_on(parts.data);
  const platform::Settings settings = platform::read_settings(parts.data);
  const bool asked = settings.process_transcript;
  // The backend's words become the agent's task only when the user turned that on.
  if (!input.several_chats && !one_voice && !asked) return input.instruction;

  std::vector<std::string> names;
  if (settings.vocab_lookup && parts.code_names)
    names = parts.code_names(input.instruction);

  // The active chat only stands in for a missing target. The chat id is sent even when its session
  // does not load or has no title; just the label is null then.
  const std::optional<std::string> chat = input.target ? input.target : input.active_chat;
  std::optional<std::string> label;
  if (chat) {
    if (auto session = store::load_session(parts.data, input.folder, *chat); session && !session->title.empty())
      label = session->title;
  }

  // The limit is inclusive: 4000 characters are still refined, 4001 go on unchanged. The text is
  // not cut to fit, because the answer replaces the whole request and a shortened one would lose
  // its end.
  if (base::scalar_count(input.instruction) > kRefineInstructionLimit) return input.instruction;
  if (!parts.backend) return input.instruction;

  Json body = refine_request(input.instruction, backend::recent_within_chars(input.convo, kRefineConvoLimit),
                             first_short_names(names), chat, label);
  std::optional<std::string> refined = refined_text(ask_refine(*parts.backend, std::move(body)));
  if (!refined) return input.instruction;

  // An answer equal to the instruction leaves the user's request as it was, so only a changed text
  // is logged.
  if (*refined != input.instruction && !settings.review_before_send) {
    const char* why = input.several_chats || one_voice ? "one voice serves several chats" : "process_transcript is on";
    parts.log.line(fmt::format("[gemini] the refined request goes to the agent without review ({}, "
                               "review_before_send is off)",
                               why));
  }
  // `*refined` names a string inside the optional, so without the move the return would copy it.
  return std::move(*refined);
}

}  // namespace lumo::voice::delivery
