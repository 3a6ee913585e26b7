// How a chat's Claude Code process is started: its command, and the spare started for the chat's
// next turn, which that turn takes only when it would start the very same process.
#include "base/Digest.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/claude/ClaudeTurn.h"
#include "harness/histories/AgentHistoryCut.h"
#include "harness/models/ClaudeVersions.h"
#include "platform/ChildRegistry.h"
#include "platform/Environment.h"
#include "platform/FileAccess.h"
#include "platform/ProcessCommand.h"
#include "platform/Settings.h"
#include "platform/TurnRegistry.h"
#include "store/ChatFolders.h"
#include "store/FileFingerprint.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {

using Json = nlohmann::ordered_json;

namespace {

// How much of the end of the session file the fingerprint reads: a turn appends there, and an
// undo or a cut changes the size.
constexpr std::uint64_t kSessionTailBytes = 64 * 1024;

std::string strip_one_m(std::string_view model) {
  while (model.ends_with("[1m]"))
    model.remove_suffix(4);
  return std::string(model);
}

// A field of the fingerprint: its length first, so that no two lists of fields read the same.
void add_field(std::string& text, std::string_view field) {
  text += std::to_string(field.size());
  text += ':';
  text += field;
}

// The program's file as it is now: the file a link leads to, its size, time and identity.
void add_program_state(std::string& text, const std::filesystem::path& program) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(program, ec);
  add_field(text, ec ? std::string() : file.string());
  const std::optional<store::FileStamp> stamp = ec ? std::nullopt : store::file_size_and_mtime(file);
  add_field(text,
            stamp ? fmt::format("{} {} {}", stamp->ino, stamp->size, stamp->mtime) : std::string("none"));
}

// The size and the digest of the last bytes of the session file (its time changes when Claude
// Code only reads it); none when it can't be read.
std::optional<std::string> session_state(const std::filesystem::path& path) {
  auto file = platform::open_read(path);
  if (!file) return std::nullopt;
  const std::optional<store::FileStamp> stamp = store::file_stamp(*file);
  if (!stamp) return std::nullopt;
  const std::uint64_t from = stamp->size > kSessionTailBytes ? stamp->size - kSessionTailBytes : 0;
  const std::optional<std::string> tail = store::digest_file_range(*file, from, stamp->size);
  if (!tail) return std::nullopt;
  return fmt::format("{} {} {}", stamp->ino, stamp->size, *tail);
}

// Claude Code's configuration folder for the command: the one its environment names (the
// account's, else Lumo's own), else ".claude" in its home folder.
std::optional<std::filesystem::path> claude_config_dir(const platform::ProcCommand& command,
                                                       const std::optional<std::filesystem::path>& home) {
  auto given = [&](std::string_view name) -> std::optional<std::string> {
    for (auto it = command.env_changes().rbegin(); it != command.env_changes().rend(); ++it)
      if (it->first == name) return it->second;
    return platform::env_value(name);
  };
  if (auto config = given("CLAUDE_CONFIG_DIR"); config && !config->empty())
    return std::filesystem::path(*config);
  if (auto own_home = given("HOME"); own_home && !own_home->empty())
    return std::filesystem::path(*own_home) / ".claude";
  if (!home) return std::nullopt;
  return *home / ".claude";
}

}  // namespace

ClaudeLaunch ClaudeDriver::claude_launch(std::string_view folder, const TurnSpec& spec,
                                         bool auto_mode_unavailable, const std::filesystem::path& program) {
  const std::string cwd = spec.cwd.empty() ? std::string(folder) : spec.cwd;
  const std::optional<std::filesystem::path> data_dir = m_data.project_data_dir(folder);
  const std::optional<std::filesystem::path> chat_dir = store::session_dir(m_data, folder, spec.sid);
  std::optional<PermitServer> permit;
  if (data_dir && chat_dir)
    if (auto command = m_neighbours.program.permit_tool())
      permit = PermitServer{*command, *data_dir, *chat_dir};

  TurnSpec run_spec = spec;
  run_spec.on_result = nullptr;
  if (spec.model && base::trim(strip_one_m(base::trim(*spec.model))) == "fable") {
    const std::optional<std::string> version = m_neighbours.program.cli_version();
    if (version && version_older_than(*version, "2.1.273")) {
      std::string replacement = "claude-fable-5-1";
      if (const Json cache = m_neighbours.accounts.account_cache(spec.account); cache.is_object()) {
        auto options = cache.find("additionalModelOptionsCache");
        if (options != cache.end() && options->is_array()) {
          for (const Json& option : *options) {
            const std::string* value = base::string_member(option, "value");
            if (value && base::trim(*value).starts_with("claude-fable-")) {
              replacement = *value;
              break;
            }
          }
        }
      }
      if (replacement != *spec.model)
        m_log.line(fmt::format("[lumo] claude: {} → {} (Claude Code older than {})", *spec.model, replacement,
                               "2.1.273"));
      run_spec.model = replacement;
    }
  }
  const ClaudeCommandLine line = claude_command_line(run_spec, auto_mode_unavailable, permit);
  platform::ProcCommand command(program.string());
  command.args(line.args);
  command.envs(line.env);
  command.envs(m_accounts.account_agent_env("claude", spec.account));
  command.envs(m_neighbours.program.git_identity());
  if (data_dir) command.env("LUMO_DIR", data_dir->string());
  if (chat_dir) command.env("LUMO_SESSION_DIR", chat_dir->string());
  command.env("MSYS_NO_PATHCONV", "1");
  command.env("MSYS2_ARG_CONV_EXCL", "*");
  const bool browser = platform::read_settings(m_data).agent_chrome;
  if (browser) command.env("CLAUDE_CODE_ENABLE_CFC", "1");
  command.set_cwd(cwd);
  command.set_stdin(platform::Stdio::Pipe)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Pipe);
  std::string mode_value = claude_mode_value(spec.permission_mode, auto_mode_unavailable);
  std::string env_text;
  for (const auto& [name, value] : command.env_changes()) {
    add_field(env_text, name);
    add_field(env_text, value);
  }
  // Kept as a digest: the environment holds the account's keys.
  ClaudeStartShape shape{
      cwd, spec.account, spec.effort, auto_mode_unavailable, browser, base::sha256_hex(env_text)};
  return ClaudeLaunch{std::move(command), std::move(run_spec), std::move(shape), std::move(mode_value)};
}

std::optional<std::string> ClaudeDriver::launch_fingerprint(const ClaudeLaunch& launch) {
  const TurnSpec& spec = launch.run_spec;
  // A new session, or one resumed at an earlier point, is never started ahead.
  if (!spec.harness_session_id || spec.claude_resume_at) return std::nullopt;
  const platform::ProcCommand& command = launch.command;
  const std::optional<std::filesystem::path> config = claude_config_dir(command, m_data.home());
  if (!config) return std::nullopt;
  const std::optional<std::filesystem::path> session =
      find_claude_session_file(*config / "projects", launch.shape.cwd, *spec.harness_session_id);
  if (!session) return std::nullopt;
  const std::optional<std::string> session_now = session_state(*session);
  if (!session_now) return std::nullopt;

  std::string text;
  add_field(text, command.program());
  add_program_state(text, command.program());
  for (const std::string& arg : command.arguments())
    add_field(text, arg);
  add_field(text, launch.shape.env_digest);
  add_field(text, command.cwd() ? command.cwd()->string() : std::string());
  add_field(text, *session_now);
  // Kept as a digest: the environment holds the account's keys.
  return base::sha256_hex(text);
}

void ClaudeDriver::prepare_next_turn(std::string_view folder, const TurnSpec& spec) {
  if (m_turns.running_turn(spec.sid) || m_processes.kept_claude_alive(spec.sid)) return;
  const std::optional<std::filesystem::path> program = m_neighbours.program.find_claude();
  if (!program || git_bash_check_error(m_neighbours.program.git_bash_check())) return;
  ClaudeLaunch launch = claude_launch(folder, spec, m_auto_mode_unavailable.load(), *program);
  const std::optional<std::string> fingerprint = launch_fingerprint(launch);
  if (!fingerprint) return;
  // A process waiting for a request that only this Lumo would send ends with it, also when Lumo
  // is killed.
  platform::start_child_thread(m_clock, m_log);
  auto child = platform::spawn_in_job_ending_with_lumo(launch.command, m_processes.children(), m_log);
  if (!child) {
    m_log.line(fmt::format("[lumo] claude: couldn't start {}'s next turn ahead: {}", spec.sid,
                           child.error().message()));
    return;
  }
  const platform::Pid pid = child->pid();
  m_processes.keep_spare(m_processes.new_kept_claude_process(spec.sid, std::string(folder), std::move(*child),
                                                             std::move(launch.shape), launch.run_spec.model,
                                                             std::move(launch.mode_value)),
                         *fingerprint);
  m_log.line(fmt::format("[lumo] claude: started ahead for {}'s next turn (pid {})", spec.sid, pid));
}

}  // namespace lumo::harness
