#include "commands/BackendTitles.h"

#include "backend/ServerClient.h"
#include "records/JsonValue.h"

namespace lumo::commands {

void BackendTitles::title(const turn::TitleRequest& request, turn::TitleReplyHandler done) {
  m_server.call("title", records::JsonValue::parse(request.body()),
                [done = std::move(done)](std::optional<records::JsonValue> reply) mutable {
                  done(reply ? std::optional<std::string>(reply->dump()) : std::nullopt);
                });
}

}  // namespace lumo::commands
