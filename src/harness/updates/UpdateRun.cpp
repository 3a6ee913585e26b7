#include "harness/updates/UpdateRun.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "harness/updates/UpdateRedaction.h"
#include "platform/AtomicWrite.h"
#include "platform/PipeStreams.h"
#include "platform/WakeSignal.h"
#include "records/WorkingAgent.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace lumo::harness {

namespace {

constexpr std::size_t kUpdateReadPiece = 65'536;
constexpr std::size_t kUpdateLogErrorBytes = 131'072;

// One stream's capture: a thread that reads the pipe into its tail until the pipe's end, or until
// its owner stops waiting for it. The owner's end wakes the reading (a program that outlived the
// job may still hold the pipe open) and joins the thread.
class TailReader {
 public:
  // Throws std::system_error when no thread can start, as spawn_named does.
  TailReader(std::string name, platform::File pipe, base::Logger& log)
      : m_thread(base::spawn_named(
            std::move(name),
            [this, pipe = std::make_shared<platform::File>(std::move(pipe))] { read_to_end(*pipe); }, log)) {}
  TailReader(const TailReader&) = delete;
  TailReader& operator=(const TailReader&) = delete;
  ~TailReader() {
    m_wake.raise();
    m_thread.join();
  }

  // The tail read, waiting at most `wait` for the pipe's end; the empty text when it has not come
  // by then (what arrives later is dropped).
  std::string collect(std::chrono::nanoseconds wait, base::Clock& clock) {
    std::unique_lock lock(m_mutex);
    base::MonoTime deadline = clock.mono_now() + wait;
    while (!m_bytes) {
      if (clock.mono_now() >= deadline) return {};
      clock.wait_until(m_ready, lock, deadline);
    }
    return std::move(*m_bytes);
  }

 private:
  void read_to_end(platform::File& pipe) {
    OutputTail tail;
    std::array<char, kUpdateReadPiece> buffer{};
    while (true) {
      auto read = platform::read_pipe(pipe, buffer, m_wake);
      // A read error ends the reading; what was read stays.
      if (!read || *read == 0) break;
      tail.append(std::string_view(buffer.data(), *read));
    }
    pipe = platform::File();
    std::lock_guard guard(m_mutex);
    m_bytes = std::move(tail).finish();
    m_ready.notify_all();
  }

  platform::WakeSignal m_wake;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::optional<std::string> m_bytes;
  std::thread m_thread;  // last: it starts once the rest is made
};

std::string decoded_trimmed(std::string_view bytes) {
  return std::string(base::trim(base::to_valid_utf8(bytes)));
}

// The last `max` bytes of a text, the cut moved forward to the next character boundary.
std::string_view utf8_tail(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t start = text.size() - max;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    ++start;
  return text.substr(start);
}

std::string update_agent_label(records::HarnessId agent) {
  return records::agent_display_name(records::harness_id_text(agent));
}

void write_update_log(const std::filesystem::path& path, std::string text, base::Clock& clock, base::Logger& log) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A log that can't be written is no reason to fail the update.
  (void)platform::write_file_atomic(path, std::move(text), platform::WriteAccess::Private,
                                    platform::Durability::Buffered, clock, log);
}

}  // namespace

std::string powershell_update_script(std::string_view command_text) {
  return std::string(kPowershellUtf8Prologue) + "\n" + std::string(command_text) +
         "\nif ($?) { exit 0 } elseif ($LASTEXITCODE) { exit $LASTEXITCODE } else { exit 1 }";
}

void OutputTail::append(std::string_view bytes) {
  m_bytes.append(bytes);
  if (m_bytes.size() > 2 * m_limit) {
    m_bytes.erase(0, m_bytes.size() - m_limit);
    m_cut = true;
  }
}

std::string OutputTail::finish() && {
  if (m_bytes.size() > m_limit) {
    m_bytes.erase(0, m_bytes.size() - m_limit);
    m_cut = true;
  }
  if (m_cut) {
    std::size_t line_end = m_bytes.find('\n');
    if (line_end == std::string::npos)
      m_bytes.clear();
    else
      m_bytes.erase(0, line_end + 1);
  }
  return std::move(m_bytes);
}

std::optional<std::string> update_error_summary(const UpdateRunResult& result, bool ok) {
  if (!result.started() || ok) return std::nullopt;
  if (result.timed_out()) return std::string("timed out");
  return failed_update_line(result.output, result.errors);
}

std::string update_end_text(const UpdateRunResult& result) {
  if (result.start_error) return "didn't start: " + *result.start_error;
  if (result.timed_out())
    return fmt::format("timed out: stopped at its limit of {} s, with everything it started", kUpdateTimeLimit.count());
  return fmt::format("exit code {}", result.exit_code);
}

std::string update_log_head(records::HarnessId agent, std::string_view from, std::string_view to,
                            std::uint64_t started_unix_ms, std::string_view command_text) {
  return fmt::format(
      "Lumo: automatic update of {} from {} to {}, at {} (unix ms)\r\nLumo: ran: {}\r\n"
      "Lumo: ended: running\u2026 (it hadn't ended when this was written)\r\n",
      update_agent_label(agent), from, to, started_unix_ms, redact_secret_lines(command_text));
}

std::string update_log_record(records::HarnessId agent, std::string_view from, std::string_view to,
                              std::uint64_t written_unix_ms, std::uint64_t elapsed_ms,
                              std::string_view command_text, const UpdateRunResult& result) {
  std::string errors = redact_secret_lines(result.errors);
  std::string output = redact_secret_lines(result.output);
  std::string_view kept_errors = utf8_tail(errors, kUpdateLogErrorBytes);
  std::string_view kept_output = utf8_tail(output, kUpdateTailBytes - kept_errors.size());
  return fmt::format(
      "Lumo: automatic update of {} from {} to {}, at {} (unix ms), {} ms\r\nLumo: ran: {}\r\nLumo: ended: {}\r\n"
      "--- output ---\r\n{}\r\n--- errors ---\r\n{}\r\n",
      update_agent_label(agent), from, to, written_unix_ms, elapsed_ms, redact_secret_lines(command_text),
      update_end_text(result), kept_output, kept_errors);
}

UpdateRunResult run_update_command(records::HarnessId agent, std::string_view from, std::string_view to,
                                   const UpdateArgv& argv, std::string_view command_text,
                                   const std::optional<std::filesystem::path>& log_path, base::Clock& clock,
                                   base::Logger& log, const UpdateRunOptions& options) {
  base::MonoTime started = clock.mono_now();
  UpdateRunResult result;

  platform::ProcCommand command(argv.program);
  command.args(std::span<const std::string>(argv.args))
      .envs(argv.env)
      .set_stdin(platform::Stdio::Null)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Pipe);
  auto spawned = platform::spawn_in_job_or_fail(command);
  if (!spawned) {
    result.start_error = spawned.error().message();
  } else {
    platform::JobChild job = std::move(*spawned);
    // A reader still blocked at the end, on a pipe that something outside the job holds, is woken
    // and ends with this block.
    TailReader out_reader("lumo-update-out", std::move(job.child.stdout_pipe()), log);
    TailReader err_reader("lumo-update-err", std::move(job.child.stderr_pipe()), log);

    base::MonoTime deadline = clock.mono_now() + options.time_limit;
    while (true) {
      auto status = job.child.try_wait();
      if (!status) {
        result.start_error = status.error().message();
        break;
      }
      if (*status) {
        result.exited = true;
        const platform::ExitStatus& exit = **status;
        // A signal that ended it reads as the shells' 128 + the signal's number.
        result.exit_code = exit.code ? *exit.code : 128 + exit.signal.value_or(0);
        break;
      }
      if (clock.mono_now() >= deadline) break;
      clock.sleep_for(std::chrono::milliseconds(50));
    }
    // Whatever the command started ends with it, also after a normal exit.
    job.job->terminate();
    if (!result.exited) (void)job.child.kill();  // it may have ended already; the wait reaps it
    (void)job.child.wait();                      // reaping only: how it ended is not needed

    std::string out = out_reader.collect(options.collect_wait, clock);
    std::string err = err_reader.collect(options.collect_wait, clock);
    if (result.start_error) {
      result.exited = false;
    } else {
      result.output = decoded_trimmed(out);
      result.errors = decoded_trimmed(err);
    }
  }

  if (log_path) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now() - started);
    std::uint64_t elapsed_ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
    write_update_log(*log_path,
                     update_log_record(agent, from, to, clock.now_unix_ms(), elapsed_ms, command_text, result),
                     clock, log);
  }
  return result;
}

}  // namespace lumo::harness
