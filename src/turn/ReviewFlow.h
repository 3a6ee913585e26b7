// The user's decision on the request waiting in the Review window: approved, changed or
// cancelled, from the window (`review_submit`, or closing it) or by voice (`answer_review`). A
// delivery that waits gets the decision; an approved request that nobody waits for any more (one
// restored after a restart) is sent here, so an approval is never dropped.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "base/Thread.h"
#include "platform/Forward.h"
#include "records/JsonValue.h"
#include "turn/ReviewState.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {
class SetupTable;
}

namespace lumo::turn {

// The answer to an approval whose chat was deleted while the request waited for review.
inline constexpr std::string_view kReviewedChatGone = "That chat was deleted: the request wasn't sent.";

// The Review window (label "review").
class ReviewSurface {
 public:
  virtual ~ReviewSurface() = default;
  // Opens the window, or brings an open one forward and has it read the request again.
  virtual Result<void> open_review_window() = 0;
  // "review://text" with the new request text, to the Review window only; best effort.
  virtual void show_review_text(std::string_view text) = 0;
  // Closes the window when it exists.
  virtual void close_review_window() = 0;
};

// A spoken request approved after a restart: its chat (none: the project's active chat, or a new
// one), the approved text, and the conversation lines, screenshots and files that came with it.
struct RestoredReview {
  std::string folder;
  std::optional<std::string> sid;
  std::string text;
  std::vector<std::string> conversation;
  std::vector<std::string> screenshots;
  std::vector<std::string> attached;
  bool operator==(const RestoredReview&) const = default;
};

// Where an approved request goes when no delivery waits for it.
class ReviewSends {
 public:
  virtual ~ReviewSends() = default;
  // The project folder holding the chat; none when no project does.
  virtual std::optional<std::string> folder_of_chat(std::string_view sid) = 0;
  // Sends `text` with `attachments` to the chat `sid` of `folder` (none: the project's active
  // chat, or a new one) as a typed request. Blocks for the whole turn.
  virtual Result<void> send_reviewed(std::string_view folder, const std::optional<std::string>& sid,
                                     std::string text, std::vector<std::string> attachments) = 0;
  // Runs a request approved after a restart as a voice turn of its chat, its task text ending in
  // kReopenedNote, and tells the chat's voice the outcome. Blocks for the whole turn.
  virtual void send_restored(RestoredReview review) = 0;
};

inline constexpr std::string_view kNoReviewOpen = "No Review window is open.";
// How old a saved review may be to come back at start: seven days, that age itself included.
inline constexpr std::int64_t kPendingReviewMaxAgeMs = 604'800'000;
inline constexpr std::string_view kReopenedNote =
    "\n[Sent after Lumo reopened — the user approved this request in the Review window.]\n";

// The tool answer that tells the voice the request waits for review.
std::string review_pending_note(const records::JsonValue& record);

// "pending-review.json" in the data folder: the request that waits in the Review window, kept
// over a restart; none without a home folder. Writing (compact, atomically) makes the data
// folder first; neither reports a failure (the window works without the file; it only would not
// come back after a restart).
std::optional<std::filesystem::path> pending_review_path(const platform::DataFolder& data);
void write_pending_review(const platform::DataFolder& data, const records::JsonValue& record);
void remove_pending_review(const platform::DataFolder& data);
// The saved request when the file was last changed at most seven days ago by the data folder's
// clock (that age itself included). An older file is deleted; one changed in the future is left
// alone for a later start, as is one that is not JSON (it goes once it has grown too old).
// Reading does not remove it: it goes when the review is answered.
std::optional<records::JsonValue> read_recent_pending_review(const platform::DataFolder& data);

class ReviewFlow {
 public:
  // All must outlive the flow; `turns` and `setup` may be null (no turn runs, no set-up is busy).
  ReviewFlow(ReviewState& state, ReviewSurface& surface, ReviewSends& sends, platform::Analytics& analytics,
             const platform::DataFolder& data, const platform::TurnRegistry* turns,
             const workspace::SetupTable* setup, base::Logger& log);
  // Waits for the sends it started.
  ~ReviewFlow();
  ReviewFlow(const ReviewFlow&) = delete;
  ReviewFlow& operator=(const ReviewFlow&) = delete;

  ReviewState& state() { return m_state; }

  // A spoken request put up for review by the voice `voice_key`: written to
  // "pending-review.json" and put into the window with a new reply channel, which is returned.
  // A request that waited there before is replaced: its delivery's wait ends without a decision.
  // The window is not opened here (open_review_window).
  std::shared_ptr<ReviewReply> hold_for_review(records::JsonValue record, std::string voice_key);
  // Opens the Review window, or brings an open one forward and has it read the request again.
  Result<void> open_review_window();
  // A delivery's review has ended (decided, replaced, or its window never opened): when its
  // request still waits in the window it is taken out, and "pending-review.json" goes unless
  // another request waits there now.
  void end_held_review(const std::shared_ptr<ReviewReply>& reply);

  // The decision from the window or the voice: hands it to the waiting delivery, or sends an
  // approved request nobody waits for on a thread of its own; then empties the window, removes
  // "pending-review.json" and closes the window. `sid` is a chat the user picked (blank: none).
  void send_reviewed_request(bool approved, std::string_view text, const std::optional<std::string>& sid);
  // Whether an approval now would send the waiting request to a chat deleted while it waited:
  // the chat the user picked (`sid`, when some project holds it), else the one the request names.
  bool approved_chat_gone(const std::optional<std::string>& sid);
  // The voice tool answer_review: "approve"/"yes"/"send", "cancel"/"no"/"discard", or
  // "edit"/"change" with the whole revised request. Gives the text for the voice, or the error.
  Result<std::string> answer_review_by_voice(std::string_view decision, const std::optional<std::string>& text);
  // The workspace label of the chat the waiting request is for; none without one.
  std::optional<std::string> review_chat_workspace_label();
  // The user closes the Review window: a waiting request is cancelled. Always lets it close.
  bool review_window_close_requested();
  // At start: a request that waited in the Review window when Lumo last ended, saved at most
  // seven days ago, goes back into it marked restored, and the window opens. A file older than
  // that is deleted; one that does not parse is left alone.
  void restore_pending_review();
  // Waits until every send started so far has ended (for quitting and tests).
  void join();

 private:
  void decide(bool approved, std::string_view text, const std::optional<std::string>& sid);
  void send_unwaited(const records::JsonValue& record, std::string text, std::optional<std::string> sid);

  ReviewState& m_state;
  ReviewSurface& m_surface;
  ReviewSends& m_sends;
  platform::Analytics& m_analytics;
  const platform::DataFolder& m_data;
  const platform::TurnRegistry* m_turns;
  const workspace::SetupTable* m_setup;
  base::Logger& m_log;
  // Keeps "pending-review.json" and the waiting request in step: taken before the state's lock.
  std::mutex m_pending_mutex;
  // The sends' threads: each one that has ended is joined when another starts.
  base::WorkerThreads m_threads;
};

}  // namespace lumo::turn
