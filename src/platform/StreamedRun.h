// Running a command whose output is wanted line by line while it runs, with an end that no stray
// process can hold off: the run is over when the command itself exits (after a short drain for
// what it wrote last), at its time limit, or when it is stopped. A background process the
// command left behind that still holds its output is ended with the command's job then, instead
// of keeping the run open until it closes the pipes.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/ProcessCommand.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::platform {

class QuitJobs;

enum class OutputStream { Out, Err };

struct StreamedRunOptions {
  // From the start; the command's job is ended when it passes.
  std::chrono::nanoseconds time_limit{std::chrono::minutes(30)};
  // After the command exits, how long its output is still read while something else holds it.
  std::chrono::nanoseconds drain{std::chrono::seconds(2)};
  // Where the command's group is listed while it runs, so that the quit ends it as it ends the
  // local commands it lets finish for a moment; none: the limit, a stop or Lumo's death ends it.
  QuitJobs* quit_jobs = nullptr;
};

enum class StreamedEnd {
  Exited,    // the command exited (status set)
  TimedOut,  // the time limit passed: the job was ended
  Stopped,   // StreamedRunStop::stop was called: the job was ended
};

struct StreamedRunResult {
  StreamedEnd end = StreamedEnd::Exited;
  std::optional<ExitStatus> status;  // when Exited
};

// Stops a run from another thread: its job is ended and the run returns Stopped. A stop before
// the run starts keeps it from starting.
class StreamedRunStop {
 public:
  void stop();
  bool stopped() const;

  // For run_streamed: how to wake the run now going (empty: none).
  void set_wake(std::function<void()> wake);

 private:
  mutable std::mutex m_mutex;
  bool m_stopped = false;
  std::function<void()> m_wake;
};

// One line of output, without its "\n" or "\r\n"; bytes that are not UTF-8 are read as U+FFFD,
// and a line longer than kMaxStreamedLine bytes comes in pieces of at most that length.
using LineHandler = std::function<void(OutputStream stream, std::string line)>;
inline constexpr std::size_t kMaxStreamedLine = 64 * 1024;

// Starts the command in a job of its own that ends with Lumo (spawn_in_job_or_fail: the
// children's thread must run), with standard input empty and its output and error piped, and
// hands each line to `on_line` on the calling thread, in the order the lines arrive; the last
// line counts even without a line end. When the command exits, its output is read on until both
// pipes close or `drain` has passed; whatever still holds them then is ended with the command's
// job (processes that left the pipes alone keep running). At the time limit or a stop the whole
// job is ended at once. Waits go through `clock`. Errors: the command could not be started.
Result<StreamedRunResult> run_streamed(const ProcCommand& command, const LineHandler& on_line,
                                       const StreamedRunOptions& options, base::Clock& clock,
                                       base::Logger& log, StreamedRunStop* stop = nullptr);

}  // namespace lumo::platform
