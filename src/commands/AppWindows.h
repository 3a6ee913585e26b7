// The application's own windows as commands open them. Opening, showing and bringing a window
// forward happen one after another on the window thread; the application realises this over it.
#pragma once

#include "base/Result.h"

#include <functional>
#include <string_view>

namespace lumo::commands {

class AppWindows {
 public:
  using Job = std::move_only_function<Result<void>()>;
  virtual ~AppWindows() = default;
  // Runs `job` on the window thread under the job label `label` and answers its result. Errors:
  // "Lumo's window thread has stopped" when the thread takes no more work, "opening the window
  // stopped unexpectedly" when the job ended without an answer.
  virtual Result<void> on_window_thread(std::string_view label, Job job) = 0;
  // Shows the window of `kind` ("hub", "ask"), made when it does not exist; with `main_view` an
  // open hub returns to its main view. Called from a job on the window thread.
  virtual Result<void> show_aux_window(std::string_view kind, bool main_view) = 0;
};

}  // namespace lumo::commands
