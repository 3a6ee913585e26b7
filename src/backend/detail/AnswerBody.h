// An answer body of Lumo's server read as JSON, and the step that runs blocking work (the vault,
// the settings file, the error log) off the runtime's workers before going on.
#pragma once

#include "base/Runtime.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

namespace lumo::backend::detail {

struct AnswerBody {
  // JSON null for an empty body or one that is not JSON.
  nlohmann::ordered_json value;
  bool is_json = false;
};

AnswerBody read_answer_body(std::string_view text);

// Runs `job` on the blocking pool, then `next` on a worker; `next` also runs when the job was
// cancelled by the runtime's shutdown, so nobody waiting on it is left hanging.
inline void blocking_then(base::Runtime& runtime, std::move_only_function<void()> job,
                          std::move_only_function<void()> next) {
  runtime.spawn_blocking(std::move(job), [next = std::move(next)](base::BlockingEnd) mutable { next(); });
}

}  // namespace lumo::backend::detail
