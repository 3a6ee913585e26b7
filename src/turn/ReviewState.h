// The spoken request that waits in the Review window for the user to send, change or drop it.
// One per application, behind its own lock; the window's page reads it through `review_get`, the
// voice reads its instruction, and a decision clears it. The delivery that put a request there
// may wait for the decision on a reply channel kept beside it.
#pragma once

#include "base/Channel.h"
#include "records/JsonValue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::turn {

// The user's decision on the waiting request: approved with the request text and, when the user
// picked one in the window, the chat to send it to; or cancelled.
struct ReviewDecision {
  bool approved = false;
  std::string text;
  std::optional<std::string> sid;
  bool operator==(const ReviewDecision&) const = default;
};
using ReviewReply = base::Channel<ReviewDecision>;

// What a decision takes out of the window: the waiting delivery's channel and the request.
struct TakenReview {
  std::shared_ptr<ReviewReply> reply;
  std::optional<records::JsonValue> record;
};

class ReviewState {
 public:
  // The waiting request (an object whose "instruction" is the request text), or null.
  records::JsonValue get() const;
  // None when nothing waits; else the request's "instruction" when it is a text, else "".
  std::optional<std::string> instruction() const;
  // Puts `record` into the window, replacing what waited there.
  void set(records::JsonValue record);
  // Puts `record` into the window with the channel its delivery waits on and the key of the voice
  // that heard it; clears the voice-decided flag. The channel of a request that waited before is
  // closed: that delivery's wait ends without a decision.
  void set_waiting(records::JsonValue record, std::shared_ptr<ReviewReply> reply, std::string owner = {});
  // The key of the voice whose request waits; empty when none or unknown.
  std::string owner() const;
  // Takes the request out when `reply` is still its channel; false (nothing changes) otherwise.
  bool take_if_waiting_on(const std::shared_ptr<ReviewReply>& reply);
  // Takes the waiting request out; null when none waited.
  records::JsonValue take();
  // Takes the reply channel and the request out together (a decision ends both).
  TakenReview take_decision();
  // Replaces the waiting request's instruction; false when nothing waits.
  bool set_instruction(std::string text);

  // Set when the voice approved or cancelled, so the delivery doesn't report that back to it.
  void set_voice_decided() { m_voice_decided.store(true); }
  bool voice_decided() const { return m_voice_decided.load(); }

 private:
  mutable std::mutex m_mutex;
  std::optional<records::JsonValue> m_record;
  std::shared_ptr<ReviewReply> m_reply;
  std::string m_owner;
  std::atomic<bool> m_voice_decided{false};
};

}  // namespace lumo::turn
