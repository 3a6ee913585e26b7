#include "commands/BackendTitles.h"

#include "backend/BackendRequest.h"
#include "records/JsonValue.h"

namespace lumo::commands {

void BackendTitles::title(const TitleRequest& request, TitleReplyHandler done) {
  if (!m_backend) {
    done(std::nullopt);
    return;
  }
  backend::backend_call(*m_backend, "title", records::JsonValue::parse(request.body()),
                        [done = std::move(done)](std::optional<records::JsonValue> reply) mutable {
                          done(reply ? std::optional<std::string>(reply->dump()) : std::nullopt);
                        });
}

}  // namespace lumo::commands
