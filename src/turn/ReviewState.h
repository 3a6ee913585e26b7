// The spoken request that waits in the Review window for the user to send, change or drop it.
// One per application, behind its own lock; the window's page reads it through `review_get`, the
// voice reads its instruction, and a decision clears it.
#pragma once

#include "records/JsonValue.h"

#include <mutex>
#include <optional>
#include <string>

namespace lumo::turn {

class ReviewState {
 public:
  // The waiting request (an object whose "instruction" is the request text), or null.
  records::JsonValue get() const;
  // None when nothing waits; else the request's "instruction" when it is a text, else "".
  std::optional<std::string> instruction() const;
  // Puts `record` into the window, replacing what waited there.
  void set(records::JsonValue record);
  // Takes the waiting request out; null when none waited.
  records::JsonValue take();

 private:
  mutable std::mutex m_mutex;
  std::optional<records::JsonValue> m_record;
};

}  // namespace lumo::turn
