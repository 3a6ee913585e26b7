// The chat title job: for one chat, the text it began with, the backend's proposed title (and
// work name, when the chat's workspace waits for one), the workspace's naming, and the title set
// on the chat's record, written into the agent's own store and announced. Without a usable
// proposal, or with generated titles off, the title is the request's first line. The job runs
// on the asynchronous runtime: file work on blocking threads, the backend call awaited between.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "store/ChatTitles.h"
#include "workspace/ChatWorkName.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace lumo::base {
class Runtime;
}

namespace lumo::turn {

// The longest the job waits for the backend's reply before it goes on without one.
inline constexpr std::chrono::seconds kTitleReplyLimit{30};
// The longest text sent to the backend, in characters.
inline constexpr std::size_t kTitleWordsLimit = 2000;

// The backend's "title" call: POST /v1/title with body() as its JSON body.
struct TitleRequest {
  std::string words;  // the source text, cut to kTitleWordsLimit characters
  std::string chat;   // the chat id
  bool work = false;  // a work name is wanted too

  // {"words", "chat", "work"} in that order.
  std::string body() const;
  bool operator==(const TitleRequest&) const = default;
};

// The reply's body as JSON text, or nullopt when the call failed (the client logs why).
using TitleReplyHandler = std::move_only_function<void(std::optional<std::string> reply)>;

// The application wires this to its backend client.
class TitleBackend {
 public:
  virtual ~TitleBackend() = default;
  // Makes the call and calls `done` exactly once, on any thread (also before returning). A call
  // that never answers is given up by the job after kTitleReplyLimit.
  virtual void title(const TitleRequest& request, TitleReplyHandler done) = 0;
};

// What a reply proposes: a cleaned, non-empty title and a work name non-empty after trimming.
struct TitleProposals {
  std::optional<std::string> title;
  std::optional<std::string> work;

  bool operator==(const TitleProposals&) const = default;
};

// The proposals of a reply body; a body that is no JSON object proposes nothing and gives the
// reason as `error`.
TitleProposals title_proposals(std::string_view reply, std::optional<std::string>& error);

// The job's collaborators; all must outlive every job (the runtime is shut down first).
struct TitleJobServices {
  base::Runtime& runtime;
  const platform::DataFolder& data;
  store::ChatTitles& titles;
  TitleBackend& backend;
  workspace::ChatWorkNaming work;
  std::chrono::nanoseconds reply_limit = kTitleReplyLimit;
};

// Starts the jobs the chat store schedules.
class TitleJobRunner final : public store::TitleJobStarter {
 public:
  explicit TitleJobRunner(TitleJobServices services) : m_services(std::move(services)) {}

  void start_title_job(store::TitleJob job) override;

 private:
  TitleJobServices m_services;
};

}  // namespace lumo::turn
