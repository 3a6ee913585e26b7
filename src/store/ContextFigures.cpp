/*
 * Saves the context figures reported for a chat, broadcasts them, and then lets the agent registry
 * decide whether the window size is news. Only a new size leads to the slower catalogue lookup,
 * which runs as a blocking task on the runtime and sends its own event.
 */
#include "store/ContextFigures.h"

#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "records/Session.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"

#include <nlohmann/json.hpp>

namespace lumo::store {

void refresh_chat_context(const ContextServices& services, std::string_view folder, std::string_view sid,
                          std::uint64_t used, std::uint64_t size) {
  if (services.compacting.chat_compacting(sid)) return;
  // An empty result skips only the announcement; the window size is still noted below.
  if (auto context = set_session_context(services.data, folder, sid, used, size)) {
    nlohmann::ordered_json payload = {{"sid", sid}, {"context", records::context_to_value(*context)}};
    services.events.broadcast("lumo://context", base::compact_json(payload));
  }
  auto session = load_session(services.data, folder, sid);
  if (!session) return;
  auto agent = records::harness_id_from_text(session->harness);
  if (!agent) return;
  std::string account = session->account.value_or("default");
  std::optional<std::string_view> model;
  if (session->model) model = *session->model;
  if (!services.models.note_context_window(*agent, account, model, size)) return;

  AgentModels& models = services.models;
  EventSink& events = services.events;
  // The task may run after this function returns, so it copies the agent and account, while the
  // registry and event sink are held by reference and must outlive it.
  services.runtime.spawn_blocking(
      [&models, &events, agent = *agent, account] {
        auto catalog = models.model_catalog_for(agent, account, false);
        if (!catalog) return;
        nlohmann::ordered_json payload = {{"harness", records::harness_id_text(agent)},
                                          {"account", account},
                                          {"loading", false},
                                          {"catalog", records::model_catalog_serialize(*catalog)}};
        events.broadcast("lumo://models", base::compact_json(payload));
      });
}

}  // namespace lumo::store
