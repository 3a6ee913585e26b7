// The turns that Lumo starts in a chat by itself, for a loop's run or for the continuation after
// a usage limit: each an ordinary turn of the chat through the turn runner, run on the calling
// thread; and the short hold of a chat as if a turn ran, for a closing entry.
#pragma once

#include "base/Result.h"

#include <functional>
#include <string>
#include <string_view>

namespace lumo::turn {
class TurnRunner;
}
namespace lumo::workspace {
class SetupTable;
}

namespace lumo::chains {

struct ChatTurnHooks {
  std::function<void(std::string_view sid)> on_started;
  std::function<void(std::string_view sid)> on_finished;  // none: nothing at the end
};

class LoopTurns {
 public:
  virtual ~LoopTurns() = default;
  // One ordinary turn of the chat with `request`, not recorded as the user's and decorated as any
  // request is; `origin` names where it came from ("loop", "auto_continue"). The turn's failure
  // text as the error.
  virtual Result<void> run_turn(std::string_view folder, std::string_view sid, std::string request,
                                std::string_view origin, ChatTurnHooks hooks) = 0;
  // A turn runs in the chat.
  virtual bool turn_running(std::string_view sid) = 0;
  // The chat's workspace set-up holds its requests back.
  virtual bool setup_busy(std::string_view sid) = 0;
  // Waits while a turn runs in the chat (at most an hour, then takes it over), holds the chat as
  // a turn would, calls `action`, and ends the hold as a turn ends: the chat's waiting requests
  // go on.
  virtual void run_as_chat_turn(std::string_view folder, std::string_view sid,
                                const std::function<void(std::string_view sid)>& action) = 0;
};

// The turns through the application's turn runner.
class RunnerLoopTurns final : public LoopTurns {
 public:
  // Both must outlive this; without a set-up table no set-up holds a chat.
  RunnerLoopTurns(turn::TurnRunner& runner, const workspace::SetupTable* setup) : m_runner(runner), m_setup(setup) {}

  Result<void> run_turn(std::string_view folder, std::string_view sid, std::string request, std::string_view origin,
                        ChatTurnHooks hooks) override;
  bool turn_running(std::string_view sid) override;
  bool setup_busy(std::string_view sid) override;
  void run_as_chat_turn(std::string_view folder, std::string_view sid,
                        const std::function<void(std::string_view sid)>& action) override;

 private:
  turn::TurnRunner& m_runner;
  const workspace::SetupTable* m_setup;
};

}  // namespace lumo::chains
