#include "voice/tools/FindNameTool.h"

#include "base/JsonTree.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "turn/TurnNeighbours.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/live/VoiceContext.h"
#include "voice/routing/VocabLookup.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

constexpr std::size_t kFindNameLimit = 5;

}  // namespace

std::filesystem::path voice_chat_work_folder(const platform::DataFolder& data, const VoiceContext& context,
                                             const std::optional<std::string>& active_chat) {
  const std::optional<std::string>& sid = context.sid ? context.sid : active_chat;
  if (sid)
    if (std::optional<records::Session> session = store::load_session(data, context.folder, *sid))
      return store::chat_work_folder(data, context.folder, *session);
  return context.folder;
}

void find_name_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  std::vector<routing::Hit> hits;
  if (parts.vocabulary) {
    const std::optional<std::string> active = parts.screenshot.active_chat.active_chat_id();
    const std::string folder = voice_chat_work_folder(call.answers().data, call.context(), active).string();
    hits = routing::lookup_vocab_name(*parts.vocabulary, folder, base::string_or_empty(call.args(), "query"),
                                      kFindNameLimit);
  }
  call.answer(routing::find_name_answer(hits));
}

}  // namespace lumo::voice::live
