/*
 * Asks the given servers one after another, each through its own curl process, and collects the
 * names of those that answered, so the waits add up over the list.
 */
#include "harness/models/LocalProviders.h"

#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"

#include <chrono>

namespace lumo::harness {

namespace {

// curl stops itself after a second; this only guards against a curl that hangs.
constexpr auto kCurlGuard = std::chrono::seconds(5);

}  // namespace

std::vector<LocalServer> local_model_servers() {
  return {{"ollama", "http://127.0.0.1:11434/api/tags"}, {"lmstudio", "http://127.0.0.1:1234/v1/models"}};
}

std::vector<std::string> local_providers(const platform::ProgramContext& programs, base::Clock& clock,
                                         const std::vector<LocalServer>& servers) {
  std::vector<std::string> running;
  for (const LocalServer& server : servers) {
    platform::ProcCommand curl = platform::proc_command("curl", programs);
    // With -f curl ends with an error for a status of 400 or more, so another program that holds
    // the port and answers 404 isn't counted.
    curl.args({"-fsS", "--max-time", "1", server.url}).set_stdin(platform::Stdio::Null);
    auto output = platform::command_output_limited(curl, kCurlGuard, clock);
    if (output && !output->timed_out && output->status.success()) running.push_back(server.name);
  }
  return running;
}

}  // namespace lumo::harness
