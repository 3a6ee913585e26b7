// The checkpoint a turn starts from, as the turn runner takes it. Where it is expected to be saved
// (the folder's repository is known from an earlier snapshot, or the chat has checkpoints), it is
// saved on a thread of its own while the agent starts, and the agent's request waits for it (the
// running turn's `before_request`): the agent never sees the request before the files are saved.
// Elsewhere (a chat's first checkpoint in a repository not snapshot yet, a folder outside git) it
// is saved before anything else of the turn. Either way its session event, or the chat's note
// when it could not be saved, goes out once it is done, before the agent's first event.
//
// Work the checkpoint must follow (the cut of undone turns out of the agent's history, which drops
// their checkpoints) can be given to it: the checkpoint is then saved right after that work, and
// both are done while the agent starts, on the turn's own thread (the agent's request waits for
// them), or before anything else of the turn where the checkpoint is not saved beside the start.
#pragma once

#include "platform/RunningTurn.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

struct TurnServices;

class StartCheckpoint {
 public:
  // Saves the checkpoint of the chat's turn in `work_folder`, or starts saving it; `first`, when
  // given, is done once just before the save. The services (their workspace and events) must
  // outlive this.
  StartCheckpoint(const TurnServices& services, std::string_view folder, std::string_view sid,
                  const std::string& work_folder, std::string_view request,
                  std::shared_ptr<platform::RunningTurn> running, std::function<void()> first = {});
  StartCheckpoint(const StartCheckpoint&) = delete;
  StartCheckpoint& operator=(const StartCheckpoint&) = delete;
  // Waits for the checkpoint when nothing did.
  ~StartCheckpoint();

  // Waits for the checkpoint, its event or note sent the first time; its number, none when the
  // turn has none (no git work tree, or it failed).
  std::optional<std::uint64_t> number();

 private:
  struct State;
  std::shared_ptr<State> m_state;
  std::shared_ptr<platform::RunningTurn> m_running;
};

}  // namespace lumo::turn
