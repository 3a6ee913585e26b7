#include "harness/histories/OpencodeServers.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/AgentPrograms.h"
#include "platform/ChildRegistry.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

namespace lumo::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListening = "opencode server listening on http://127.0.0.1:";

}  // namespace

std::optional<std::uint16_t> opencode_listening_port(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '/')) line.remove_suffix(1);
  if (!line.starts_with(kListening)) return std::nullopt;
  const std::string_view digits = line.substr(kListening.size());
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
  return port;
}

// "it ended before it listened", with the last line the server wrote to its standard error: its
// error output ends with it, and is waited for a little.
std::string ended_before_listening(OpencodeServer& server, base::Clock& clock,
                                   std::chrono::milliseconds poll) {
  const base::MonoTime until = clock.mono_now() + std::chrono::seconds(1);
  std::string last;
  for (;;) {
    const bool ended = server.errors->closed();
    while (auto line = server.errors->try_recv())
      if (!base::is_blank(*line)) last = std::move(*line);
    if (ended || clock.mono_now() >= until) break;
    clock.sleep_for(poll);
  }
  if (last.empty()) return "it ended before it listened";
  return fmt::format("it ended before it listened: {}", base::truncate_ellipsis(last, 300));
}

Result<OpencodeServer> start_opencode_server(const platform::ProgramContext& programs,
                                             platform::ChildRegistry& children, const fs::path& work_folder,
                                             const platform::EnvPairs& env, base::Logger& log) {
  auto program = platform::opencode_app_cli(platform::find_on_path_dirs({"opencode"}, programs), programs);
  if (!program) return Error("OpenCode isn't installed", base::ErrorKind::NotInstalled);
  // Port 0: the server binds a port itself and names it. A port picked here and handed over could
  // be taken by another program before the server binds it.
  platform::ProcCommand command = platform::proc_command(program->string(), programs);
  command.args({"serve", "--port", "0", "--hostname", "127.0.0.1"})
      .set_cwd(work_folder)
      .envs(env)
      .set_stdin(platform::Stdio::Null)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Pipe);
  // A cut still waiting on the server when Lumo leaves (a quit that can't wait for it, a crash)
  // never stops it: it ends with Lumo instead of serving on unseen.
  auto started = platform::spawn_in_job_ending_with_lumo(command, children, log);
  if (!started)
    return started.error().with_message(
        fmt::format("couldn't start OpenCode ({})", started.error().message()));
  OpencodeServer server{.process = std::move(*started),
                        .output = std::make_shared<platform::LineChannel>(),
                        .errors = std::make_shared<platform::LineChannel>()};
  // Both outputs are read for the server's whole life, so that it never waits on a full pipe.
  auto reader = platform::OutputReader::forward_lines("lumo-opencode-out", std::move(server.process.stdout_pipe()),
                                                     server.output, log);
  auto error_reader =
      reader ? platform::OutputReader::forward_lines(
                   "lumo-opencode-err", std::move(server.process.stderr_pipe()), server.errors, log)
             : Result<platform::OutputReader>(reader.error());
  if (reader) server.reader = std::move(*reader);
  if (!error_reader) {
    stop_opencode_server(children, server);
    return error_reader.error().with_message(
        fmt::format("couldn't start OpenCode (no reader: {})", error_reader.error().message()));
  }
  server.error_reader = std::move(*error_reader);
  return server;
}

Result<std::string> opencode_server_base(OpencodeServer& server, base::Clock& clock, base::MonoTime deadline,
                                         std::chrono::milliseconds poll) {
  while (!server.port) {
    // Looked at before the lines: every line the reader sent before it closed the channel is in.
    const bool ended = server.output->closed();
    while (auto line = server.output->try_recv()) {
      server.port = opencode_listening_port(*line);
      if (server.port) break;
    }
    if (server.port) break;
    if (ended) return Error(ended_before_listening(server, clock, poll));
    if (clock.mono_now() >= deadline) return Error("it named no address");
    // A quit doesn't wait for a server that is slow to start: the turn waiting on it must end.
    if (base::quitting()) return Error("Lumo is quitting");
    clock.sleep_for(poll);
  }
  return fmt::format("http://127.0.0.1:{}", *server.port);
}

void stop_opencode_server(platform::ChildRegistry& children, OpencodeServer& server) {
  // The reader stops at the output's end, or at its next line once the channel is closed.
  if (server.output) server.output->close();
  children.stop_child_group(server.process.pid());
  (void)server.process.kill();  // best effort: an ended server is no error, and the wait reaps it
  (void)server.process.wait();  // best effort: nothing is left to do about a wait that fails
  server.reader.stop();
  if (server.errors) server.errors->close();
  server.error_reader.stop();
}

OpencodeServers::OpencodeServers(const platform::ProgramContext& programs, platform::ChildRegistry& children,
                                 base::Clock& clock, base::Logger& log, std::chrono::milliseconds keep)
    : m_programs(programs), m_children(children), m_clock(clock), m_log(log), m_keep(keep) {}

OpencodeServers::~OpencodeServers() {
  std::vector<Kept> left;
  {
    std::lock_guard guard(m_mutex);
    m_closing = true;
    left.swap(m_kept);
  }
  m_changed.notify_all();
  if (m_watch.joinable()) m_watch.join();
  for (Kept& kept : left) stop_opencode_server(m_children, kept.server);
}

void OpencodeServers::start_ahead(const fs::path& work_folder, const platform::EnvPairs& env) {
  {
    std::lock_guard guard(m_mutex);
    if (m_closing) return;
    for (Kept& kept : m_kept)
      if (kept.work_folder == work_folder && kept.env == env) {
        kept.until = m_clock.mono_now() + m_keep;
        return;
      }
  }
  auto started = start_opencode_server(m_programs, m_children, work_folder, env, m_log);
  if (!started) {
    m_log.line("[lumo] undo: couldn't start OpenCode's server ahead of the history cut: " + started.error().message());
    return;
  }
  std::unique_lock guard(m_mutex);
  if (m_closing) {
    guard.unlock();
    stop_opencode_server(m_children, *started);
    return;
  }
  m_kept.push_back(Kept{work_folder, env, m_clock.mono_now() + m_keep, std::move(*started)});
  if (!m_watch.joinable()) {
    try {
      m_watch = base::spawn_named("opencode-keep", [this] { keep_watch(); }, m_log);
    } catch (const std::system_error&) {
      // No thread to stop it in time: the server goes when it is taken or when the set goes.
    }
  }
  guard.unlock();
  m_changed.notify_all();
}

std::optional<OpencodeServer> OpencodeServers::take(const fs::path& work_folder, const platform::EnvPairs& env) {
  std::optional<Kept> found;
  {
    std::lock_guard guard(m_mutex);
    auto it = std::find_if(m_kept.begin(), m_kept.end(),
                           [&](const Kept& kept) { return kept.work_folder == work_folder && kept.env == env; });
    if (it == m_kept.end()) return std::nullopt;
    found.emplace(std::move(*it));
    m_kept.erase(it);
  }
  // A server that ended meanwhile is of no use: the cut starts its own.
  auto ended = found->server.process.try_wait();
  if (!ended || *ended) {
    stop_opencode_server(m_children, found->server);
    return std::nullopt;
  }
  return std::move(found->server);
}

void OpencodeServers::keep_watch() {
  std::unique_lock guard(m_mutex);
  while (!m_closing) {
    std::vector<Kept> expired;
    const auto now = m_clock.mono_now();
    auto next = now + m_keep;
    for (auto it = m_kept.begin(); it != m_kept.end();) {
      if (it->until <= now) {
        expired.push_back(std::move(*it));
        it = m_kept.erase(it);
        continue;
      }
      next = std::min(next, it->until);
      ++it;
    }
    if (!expired.empty()) {
      guard.unlock();
      for (Kept& kept : expired) stop_opencode_server(m_children, kept.server);
      guard.lock();
      continue;
    }
    m_clock.wait_until(m_changed, guard, next);
  }
}

}  // namespace lumo::harness
