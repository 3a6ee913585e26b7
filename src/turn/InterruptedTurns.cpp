#include "turn/InterruptedTurns.h"

#include "base/Clock.h"
#include "harness/acp/AcpTurn.h"
#include "platform/DataFolder.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

std::vector<std::string> resume_after_restart(const platform::DataFolder& data, std::string_view folder) {
  std::vector<std::string> marked;
  for (const records::Session& chat : store::list_sessions(data, folder)) {
    if (chat.status != "running") continue;
    auto agent = records::parse_harness_id(chat.harness);
    const std::string name = agent ? std::string(harness::acp::harness_display_name(*agent)) : std::string("the agent");
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["kind"] = "interrupted";
    entry["text"] = "Lumo was closed while " + name + " was working.";
    entry["continue"] = std::string(kInterruptedContinue);
    entry["ts"] = data.clock().now_unix_ms();
    store::append_transcript_note(data, folder, chat.id, {entry});
    store::set_session_status(data, folder, chat.id, "idle");
    marked.push_back(chat.id);
  }
  return marked;
}

}  // namespace lumo::turn
