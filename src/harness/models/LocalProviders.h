// Which local model servers run on this machine: Ollama and LM Studio, each asked once through
// curl with a one-second limit; a server counts when curl ends with exit code 0.
#pragma once

#include "base/Forward.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::harness {

struct LocalServer {
  std::string name;  // the provider id: "ollama" or "lmstudio"
  std::string url;   // what curl asks
};

// Ollama's "/api/tags" on port 11434, then LM Studio's "/v1/models" on port 1234.
std::vector<LocalServer> local_model_servers();

// The names of the servers that answered, in the order given; empty without curl.
std::vector<std::string> local_providers(const platform::ProgramContext& programs, base::Clock& clock,
                                         const std::vector<LocalServer>& servers = local_model_servers());

}  // namespace lumo::harness
