#include "turn/SentRequestHooks.h"

#include "base/Text.h"
#include "store/ChatStore.h"
#include "turn/SessionEvents.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

std::optional<std::string> request_slash_command(std::string_view text) {
  text = base::trim(text);
  if (!text.starts_with('/')) return std::nullopt;
  text.remove_prefix(1);
  const std::size_t end = text.find_first_of(" \t\r\n");
  std::string_view name = text.substr(0, end);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::function<void(std::string_view sid)> append_entry_and_title(const TurnRunner& runner, std::string folder,
                                                                 std::optional<nlohmann::ordered_json> entry) {
  return [&runner, folder = std::move(folder), entry = std::move(entry)](std::string_view sid) {
    const TurnServices& services = runner.services();
    if (entry) services.events.record(folder, sid, *entry);
    if (services.schedule_title) services.schedule_title(folder, sid);
  };
}

void watch_context_clear(const TurnRunner& runner, std::string folder, TurnOptions& options) {
  auto snapshot = std::make_shared<AgentSessionSnapshot>();
  options.on_started = [&runner, folder, snapshot, inner = std::move(options.on_started)](std::string_view sid) {
    const auto chat = store::load_session(runner.services().data, folder, sid);
    {
      std::lock_guard guard(snapshot->mutex);
      snapshot->taken = true;
      snapshot->id = chat ? chat->harness_session_id : std::nullopt;
    }
    if (inner) inner(sid);
  };
  options.on_finished = [&runner, folder, snapshot, inner = std::move(options.on_finished)](
                            std::string_view sid, const TurnEndNote& note) {
    const TurnServices& services = runner.services();
    const auto chat = store::load_session(services.data, folder, sid);
    std::optional<std::string> before;
    {
      std::lock_guard guard(snapshot->mutex);
      before = snapshot->id;  // an empty slot counts as no id
    }
    const std::optional<std::string> now = chat ? chat->harness_session_id : std::nullopt;
    if (before != now) {
      nlohmann::ordered_json cleared = nlohmann::ordered_json::object();
      cleared["kind"] = "cleared";
      cleared["text"] = kContextClearedText;
      services.events.record(folder, sid, std::move(cleared));
      const std::uint64_t size = chat && chat->context ? chat->context->size : 0;
      if (services.sink_neighbours.context) services.sink_neighbours.context(folder, sid, 0, size, std::nullopt);
    }
    if (inner) inner(sid, note);
  };
}

}  // namespace lumo::turn
