#include "harness/histories/OpencodeServers.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/AgentPrograms.h"
#include "platform/ChildRegistry.h"
#include "platform/LocalPorts.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace lumo::harness {

namespace fs = std::filesystem;

std::string OpencodeServer::base() const { return fmt::format("http://127.0.0.1:{}", port); }

Result<OpencodeServer> start_opencode_server(const platform::ProgramContext& programs,
                                             platform::ChildRegistry& children, const fs::path& work_folder,
                                             const platform::EnvPairs& env, base::Logger& log) {
  auto program = platform::opencode_app_cli(platform::find_on_path_dirs({"opencode"}, programs), programs);
  if (!program) return Error("OpenCode isn't installed");
  const std::uint16_t port = TRY(platform::reserve_local_port());
  platform::ProcCommand command = platform::proc_command(program->string(), programs);
  command.args({"serve", "--port", std::to_string(port), "--hostname", "127.0.0.1"})
      .set_cwd(work_folder)
      .envs(env)
      .set_stdin(platform::Stdio::Null)
      .set_stdout(platform::Stdio::Null)
      .set_stderr(platform::Stdio::Null);
  auto started = platform::spawn_in_job(command, children, log);
  if (!started) return Error(fmt::format("couldn't start OpenCode ({})", started.error().message()));
  return OpencodeServer{std::move(*started), port};
}

void stop_opencode_server(platform::ChildRegistry& children, OpencodeServer& server) {
  children.stop_child_group(server.process.pid());
  (void)server.process.kill();  // best effort: an ended server is no error, and the wait reaps it
  (void)server.process.wait();  // best effort: nothing is left to do about a wait that fails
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
