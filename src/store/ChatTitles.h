// Chat titles: when a chat needs a title or its workspace a work name, the text a title is made
// from, the cleaning of a generated title, the user's rename, the title a title job settles on,
// and the start-up repair of titles that hold the program's own prompt text. The slow part (the
// backend, the work name) is the title job's; the store starts it and it ends with
// finish_chat_title.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Session.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumo::store {

// The values of a chat's `title_source` this code writes or looks at.
inline constexpr std::string_view kTitleByUser = "user";
inline constexpr std::string_view kTitleGenerated = "generated";
inline constexpr std::string_view kTitleFromPrompt = "prompt";
inline constexpr std::string_view kTitleFromHarness = "harness";
inline constexpr std::string_view kTitleFromHandoff = "handoff";

// Texts the program sends to agents for its own work begin with this; they never name a chat.
inline constexpr std::string_view kInternalPrefix = "[Lumo internal] ";

// The longest source text a title is made from, and the longest title the user may type.
inline constexpr std::size_t kTitleSourceLimit = 1000;
inline constexpr std::size_t kUserTitleLimit = 80;
inline constexpr std::size_t kCleanTitleLimit = 60;

// One title job, as the scheduler hands it over.
struct TitleJob {
  std::string folder;
  std::string sid;
  // A text the chat starts from instead of its transcript (the request just sent).
  std::optional<std::string> hint;
  // The chat's workspace when it still waits for its work name; its presence asks for one.
  std::optional<std::string> workspace_id;
  bool title_wanted = false;

  bool operator==(const TitleJob&) const = default;
};

// The title steps' reach beyond the store; the application wires both.
class TitleHooks {
 public:
  virtual ~TitleHooks() = default;
  // Sends a named event with a JSON payload to every window.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // Writes the chat's title into its agent's own session store (Codex, OpenCode). Failures are
  // logged there, never returned.
  virtual void write_agent_title(const records::Session& session) = 0;
};

// Runs title jobs on the asynchronous runtime. Every job, however it ends (also when it never
// runs), calls ChatTitles::finish_chat_title for its chat.
class TitleJobStarter {
 public:
  virtual ~TitleJobStarter() = default;
  virtual void start_title_job(TitleJob job) = 0;
};

// The `chat_titles` setting: only a JSON false turns generated titles off.
bool chat_titles_setting(const platform::DataFolder& data);

// The text a chat's title is made from: the trimmed hint, unless it is empty or internal (then
// the chat's first real request after its last fork in the transcript). A text of at most 2
// words and fewer than 16 characters is not enough, and "[..." requests in the transcript are
// notes, not requests. Cut to kTitleSourceLimit characters. A usable hint decides alone: the
// transcript is then not read.
std::optional<std::string> title_from_transcript(const platform::DataFolder& data, std::string_view folder,
                                                 std::string_view sid, std::optional<std::string_view> hint);

// A generated title made fit for display: its first non-blank line without quotes, asterisks and
// backticks around it, without a leading "Title:" and trailing dots, trimmed and cut to
// kCleanTitleLimit characters. May be empty.
std::string clean_title_text(std::string_view text);

// A chat's title without the marks a fork or a hand-over added at its end: trimmed, then trailing
// " (fork)" marks and trailing " (→ ...)" parts taken off, again and again.
std::string base_chat_title(std::string_view title);

enum class Force { No, Yes };

// Whether the chat's title is one the program once took from its own prompts.
bool has_prompt_title(const records::Session& session);

class ChatListing;

// The application's one set of chats with a title job running, and the steps around it.
// Calls come from any thread; the set's lock is held for one insert or removal only.
class ChatTitles {
 public:
  // `data` and `hooks` must outlive this, and this every job it starts.
  ChatTitles(const platform::DataFolder& data, TitleHooks& hooks);
  ChatTitles(const ChatTitles&) = delete;
  ChatTitles& operator=(const ChatTitles&) = delete;

  // Attaches the job runner once, at start-up; a second call leaves the first in place. Until
  // then nothing is scheduled.
  void set_job_starter(TitleJobStarter& starter);

  // A chat has just received a request (`hint` its text, when the caller has it), or the start-up
  // repair wants it retitled (`force`). Starts a title job when the chat wants a title (never over
  // the user's own) or its workspace waits for a work name, and no job runs for it already: a
  // second schedule meanwhile is dropped, not queued.
  void schedule_chat_title(std::string_view folder, std::string_view sid, Force force,
                           std::optional<std::string_view> hint);

  // The user's rename: the text on one line (control characters and runs of white space become
  // one space, none at either end) and cut to kUserTitleLimit characters (empty allowed),
  // source "user", saved, written back into the agent's store and announced with
  // "lumo://session-changed". Error: "no such session: <sid>".
  Result<records::Session> set_chat_title(std::string_view folder, std::string_view sid,
                                          std::string_view text);

  // What a title job settled on, on one line as a rename is: set on the record as it is now,
  // unless the chat is gone or the user named it meanwhile (then nullopt, nothing written); else
  // saved, written back and announced like a rename.
  std::optional<records::Session> settle_job_title(std::string_view folder, std::string_view sid,
                                                   std::string_view title, std::string_view source);

  // Ends the chat's job: a later schedule may start another.
  void finish_chat_title(std::string_view sid);
  bool title_pending(std::string_view sid) const;

  // At start-up: the chats of the recent projects whose titles are the program's own prompt text
  // lose their title source and are retitled (forced); the chats are found through `chats`.
  // Blocks on files; run it on a blocking thread.
  void title_recent_chats(ChatListing& chats);

 private:
  void announce(const records::Session& session);

  const platform::DataFolder& m_data;
  TitleHooks& m_hooks;
  mutable std::mutex m_lock;
  std::set<std::string, std::less<>> m_pending;
  TitleJobStarter* m_starter = nullptr;
};

}  // namespace lumo::store
