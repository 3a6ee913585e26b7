// The app's side of the helper's request channel. The helper writes one JSON request as
// "<id>.json" into the project's "req" folder (only the user may enter it) and waits for
// "<id>.answer.json" beside it. For every change the folder's watcher reports, the bridge reads
// the request, checks it, claims it by renaming it to "<id>.claimed" (one task wins), removes it,
// acts by its "type" (a question card, a permission decision, a report) and writes the answer.
//
// A request is taken only when it is a plain file of at most platform::kMaxRequestBytes holding
// one JSON object, with no member name given twice in any object, whose "session" names a chat
// that exists in the project (a screenshot request names none and is taken as the project's,
// never as the active chat's). Anything else is refused with a log line and left where it is,
// untouched and unanswered: nothing is answered in a chat's name that the request does not prove,
// no request falls back to another chat, and the helper, seeing its request still there,
// withdraws it after its own limit and tells the agent (a request over the size limit the helper
// refuses to write, and says so at once). Answers are
// written by an atomic replace in the request folder, which never follows a link at the answer's
// name, so nothing is written outside the data folder.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "turn/HelperJobs.h"
#include "turn/HelperPermissions.h"
#include "turn/QuestionFlow.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::turn {

// Requests are handled by a pool of at most this many threads besides the ones waiting for the
// user. A question or permission holds its thread while its card waits, so a waiting card does not
// count against the pool: the other chats' reports and the next question are taken up at once
// however many cards wait (a request left untaken for a minute is withdrawn by its helper, which
// then tells the agent Lumo isn't running). At most kMaxWaitingCards threads wait for the user.
// Further requests wait their turn in order.
inline constexpr std::size_t kRequestThreads = 16;
inline constexpr std::size_t kMaxWaitingCards = 240;
// Requests that may wait for a thread; one past it is refused with a log line and left in place.
inline constexpr std::size_t kMaxQueuedRequests = 4096;

// How one request file ended, for the caller's tests and the log.
enum class RequestEnd {
  Answered,
  Taken,    // another task claimed it first
  Refused,  // bad file or no such chat: left alone, not answered
  NotRequest,
};

// Whether `name` is a request file's name: "<id>.json" with a plain id (not an answer).
bool is_request_file_name(std::string_view name);

class RequestBridge {
 public:
  // All must outlive the bridge.
  RequestBridge(QuestionFlow& flow, ChatFacts& chats, OwnToolCheck& own, base::Clock& clock, base::Logger& log);
  // Stops: see stop().
  ~RequestBridge();
  RequestBridge(const RequestBridge&) = delete;
  RequestBridge& operator=(const RequestBridge&) = delete;

  // Where loop and hand-over requests go; without it they are answered with an error. Set
  // before the first request is handled.
  void set_jobs(HelperJobs& jobs) { m_jobs = &jobs; }
  // Queues the request at `path` of the project `folder` for the request threads (once while it
  // waits: the watcher may report one file several times).
  void spawn_request(std::string folder, std::filesystem::path path);
  // Handles it on the calling thread; blocks while a card waits.
  RequestEnd handle_request(std::string_view folder, const std::filesystem::path& path);
  // Answers, as cancelled, every request in `req_folder` written before `started` (requests of an
  // earlier run that nobody will take up now) and queues the ones written since (they came before
  // the folder was watched); removes answers that no helper took for a minute before `started`.
  // Gives how many were answered as cancelled.
  std::size_t answer_leftovers(std::string_view folder, const std::filesystem::path& req_folder,
                               base::WallTime started);
  // Lumo quits: every waiting card is answered as cancelled, the answers are written, and the
  // request threads end. No request is taken afterwards.
  void stop();

 private:
  struct Taken;
  struct Queued {
    std::string folder;
    std::filesystem::path path;
  };
  RequestEnd take(std::string_view folder, const std::filesystem::path& path, Taken& taken);
  // handle_request's body; `on_worker` when a request thread runs it, which then counts among the
  // threads waiting for the user while the request's card waits.
  RequestEnd handle(std::string_view folder, const std::filesystem::path& path, bool on_worker);
  // With m_mutex held: starts a request thread when a queued request finds none free and the
  // pool has room.
  void add_worker_if_needed();
  records::JsonValue act(std::string_view folder, const Taken& taken);
  enum class AnswerRetry { No, Yes };
  void write_answer(const std::filesystem::path& path, const records::JsonValue& answer, AnswerRetry retry);
  bool stopped();
  // Whether the refusal of the file at `path` (`identity`) for `why` is news: a file written in
  // place is reported once per write, and the same refusal of the same file is logged once.
  bool note_refusal(const std::filesystem::path& path, std::uint64_t identity, std::string_view why);
  void forget_refusal(const std::filesystem::path& path);
  // A request thread's body: takes queued requests until none is left.
  void work(const std::shared_ptr<std::atomic<bool>>& done);

  QuestionFlow& m_flow;
  ChatFacts& m_chats;
  OwnToolCheck& m_own;
  HelperJobs* m_jobs = nullptr;
  base::Clock& m_clock;
  base::Logger& m_log;
  std::mutex m_mutex;
  bool m_stopped = false;
  std::deque<Queued> m_queue;
  std::set<std::filesystem::path> m_queued;  // the paths in m_queue
  // The last refusal logged for each request file still refused ("<identity> <why>").
  std::map<std::filesystem::path, std::string> m_refused;
  std::size_t m_running = 0;                 // request threads that have not ended
  std::size_t m_busy = 0;                    // of those, the ones handling a request
  std::size_t m_waiting = 0;                 // of those, the ones that may wait for the user
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> m_workers;
};

}  // namespace lumo::turn
