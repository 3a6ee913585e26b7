// One running copy per user: the first start holds a lock in the data folder and listens on a
// Unix socket beside it; a later start hands its arguments and working folder to it there and
// ends, and the running copy brings its window forward and answers with its page address.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lumo::shell {

struct SecondStart {
  std::vector<std::string> args;
  std::string working_folder;
};

// The later start's answer: the running copy took the hand-over. `address` is the running
// copy's page address ("http://127.0.0.1:<port>/?token=<token>"); empty from a copy that did not
// give one.
struct HandedOver {
  std::string address;
};

class SingleInstance {
 public:
  // Takes the lock "<folder>/instance.lock" and listens on "<folder>/instance.sock" (the folder
  // must exist and be the user's own). When another copy holds the lock, sends it `start` and
  // answers HandedOver once it has confirmed; fails when it does not answer in time. A copy that
  // is ending is waited for, up to a minute, and the lock taken once it has let go.
  static Result<std::variant<std::unique_ptr<SingleInstance>, HandedOver>> acquire(
      const std::filesystem::path& folder, const SecondStart& start, base::Clock& clock, base::Logger& log);
  ~SingleInstance();

  // Starts taking hand-overs on a thread of its own; each is answered with `address` (the page
  // address, which holds the token), then `on_second_start` runs there. Only processes of the
  // same user are heard. While `ending` holds (the program is quitting) none is taken: the later
  // start waits for this copy to end and runs in its place.
  void listen(std::string address, std::function<void(SecondStart)> on_second_start,
              std::function<bool()> ending = nullptr);

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace lumo::shell
