#include "harness/accounts/ResumeFromSleep.h"

#include "records/HarnessId.h"

#include <fmt/format.h>

namespace lumo::harness {

void refresh_after_resume(ResumeVoice& voice, AgentFileChanges& agents, std::string_view reason,
                          base::Logger& log) {
  if (voice.offline()) log.line(fmt::format("[gemini] {} — trying the voice again now", reason));
  voice.retry_now();
  for (records::HarnessId agent : records::kHarnessIds) agents.on_agent_files_changed(agent, std::nullopt);
}

}  // namespace lumo::harness
