#include "voice/tools/ReadTasksTool.h"

#include "backend/VoiceModes.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "store/ChatTasks.h"
#include "turn/TurnNeighbours.h"
#include "voice/live/LiveUtilities.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/routing/VoiceListings.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kReadTasksTool = "read_tasks";
constexpr std::string_view kPendingNote =
    "The pending requests above have no result yet. Finished tasks below are older work, NOT these requests.";
// The user's latest words: the rest of the newest "User: " line, trimmed; empty without one.
std::string latest_user_words(const VoiceContext& context) {
  std::lock_guard lock(context.cells->voice_notes.lock);
  const std::optional<std::string> words = last_user_lines(context.cells->voice_notes.value).next();
  return words ? std::string(base::trim(*words)) : std::string();
}

}  // namespace

Json read_tasks_answer(const VoiceToolParts& parts, const VoiceContext& context) {
  const AgentToolParts& agents = parts.agents;
  const platform::DataFolder& data = parts.answers.data;
  const std::vector<std::string> inflight = agents.inflight.inflight_voice_requests(context.key);
  if (!context.sid && backend::voice_mega_on(data)) {
    if (std::optional<records::JsonValue> summary = agents.side.read_tasks_summary(latest_user_words(context));
        summary && summary->get().is_object()) {
      Json answer = summary->get();
      if (!inflight.empty()) answer["pending"] = routing::pending_entries(inflight);
      return answer;
    }
  }
  const std::optional<std::string> sid = context.sid ? context.sid : agents.active_chat.active_chat_id();
  const std::optional<std::string> tasks =
      store::read_chat_tasks(data, context.folder, sid ? std::optional<std::string_view>(*sid) : std::nullopt,
                             agents.todos);
  Json answer = Json::object();
  if (!inflight.empty()) {
    answer["pending"] = routing::pending_entries(inflight);
    answer["note"] = std::string(kPendingNote);
  }
  answer["tasks"] = tasks ? *tasks : std::string(routing::kNoTasks);
  return answer;
}

void read_tasks_tool(const VoiceToolParts& parts, VoiceContext context, std::string id) {
  parts.runtime.post([parts, context = std::move(context), id = std::move(id)] {
    answer_voice_tool(parts.answers, context, id, kReadTasksTool, read_tasks_answer(parts, context));
  });
}

}  // namespace lumo::voice::live
