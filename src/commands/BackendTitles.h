// The title job's calls to Lumo's server: the named call "title" of the server's client.
#pragma once

#include "turn/ChatTitleJob.h"

namespace lumo::backend {
class ServerClient;
}

namespace lumo::commands {

class BackendTitles final : public turn::TitleBackend {
 public:
  // Without a client (no data folder) every call answers nothing, and titles take their fallback.
  explicit BackendTitles(backend::ServerClient& server) : m_server(server) {}
  void title(const turn::TitleRequest& request, turn::TitleReplyHandler done) override;

 private:
  backend::ServerClient& m_server;
};

}  // namespace lumo::commands
