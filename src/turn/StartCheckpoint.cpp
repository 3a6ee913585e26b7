#include "turn/StartCheckpoint.h"

#include "base/Thread.h"
#include "platform/DataFolder.h"
#include "turn/SessionEvents.h"
#include "turn/TurnRunner.h"
#include "workspace/TurnCheckpoints.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

struct StartCheckpoint::State {
  State(const TurnServices& services, std::string folder, std::string sid, std::string work_folder,
        std::string request)
      : services(services),
        folder(std::move(folder)),
        sid(std::move(sid)),
        work_folder(std::move(work_folder)),
        request(std::move(request)) {}

  const TurnServices& services;
  std::string folder;
  std::string sid;
  std::string work_folder;
  std::string request;
  std::function<void()> first;  // done once before the save
  std::optional<Result<std::optional<std::uint64_t>>> saved;
  std::thread saving;  // when the checkpoint is saved beside the agent's start
  std::once_flag sent;
  std::optional<std::uint64_t> n;

  Result<std::optional<std::uint64_t>> save() const {
    return services.workspace.save_turn_checkpoint(folder, sid, work_folder, request);
  }

  // Waits for the save and sends what it gives the chat: the "checkpoint" event, or the note.
  void send() {
    if (saving.joinable()) saving.join();
    if (first) std::exchange(first, {})();
    if (!saved) saved.emplace(save());  // no thread, or the save follows `first`
    if (*saved && **saved) {
      n = ***saved;
      Json event = Json::object();
      event["kind"] = "checkpoint";
      event["n"] = *n;
      services.events.emit_stamped(sid, std::move(event));
    } else if (!*saved) {
      Json note = Json::object();
      note["kind"] = "note";
      note["text"] = workspace::note_snapshot_failed(saved->error().message());
      services.events.record_and_emit(folder, sid, note, note);
    }
  }
};

StartCheckpoint::StartCheckpoint(const TurnServices& services, std::string_view folder, std::string_view sid,
                                 const std::string& work_folder, std::string_view request,
                                 std::shared_ptr<platform::RunningTurn> running, std::function<void()> first)
    : m_state(std::make_shared<State>(services, std::string(folder), std::string(sid), work_folder,
                                      std::string(request))),
      m_running(std::move(running)) {
  State& state = *m_state;
  state.first = std::move(first);
  // The checkpoint is saved while the agent starts only where it is expected to succeed (the
  // repository is known from an earlier snapshot, or the chat has checkpoints already): a failure's
  // note would come after the user's request in the chat rather than before it.
  const bool beside = m_running && (services.workspace.repository_known(work_folder) ||
                                    !workspace::read_checkpoints(services.data, folder, sid).empty());
  if (beside && !state.first) {
    try {
      state.saving = base::spawn_named(
          "turn-checkpoint", [&state] { state.saved.emplace(state.save()); }, services.log);
    } catch (const std::system_error&) {
      // No thread: saved when the request is about to go out.
    }
  }
  if (!beside) {
    number();
    return;
  }
  std::weak_ptr<State> weak = m_state;
  m_running->before_request.set([weak] {
    if (auto held = weak.lock()) std::call_once(held->sent, [&held] { held->send(); });
  });
}

StartCheckpoint::~StartCheckpoint() {
  number();
  if (m_running) m_running->before_request.set({});
}

std::optional<std::uint64_t> StartCheckpoint::number() {
  std::call_once(m_state->sent, [this] { m_state->send(); });
  return m_state->n;
}

}  // namespace lumo::turn
