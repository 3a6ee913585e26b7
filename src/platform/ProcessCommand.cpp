#include "platform/ProcessCommand.h"

#include "base/Text.h"
#include "platform/CommandLineText.h"
#include "platform/ProgramSearch.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::platform {

// ---- the command ----

ProcCommand& ProcCommand::arg(std::string_view text) {
  m_args.emplace_back(text);
  return *this;
}

ProcCommand& ProcCommand::raw_arg(std::string_view text) {
  m_raw_args.push_back(m_args.size());
  m_args.emplace_back(text);
  return *this;
}

ProcCommand& ProcCommand::args(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts)
    m_args.emplace_back(text);
  return *this;
}

ProcCommand& ProcCommand::args(std::span<const std::string> texts) {
  m_args.insert(m_args.end(), texts.begin(), texts.end());
  return *this;
}

ProcCommand& ProcCommand::env(std::string_view name, std::string_view value) {
  m_env.emplace_back(name, value);
  return *this;
}

ProcCommand& ProcCommand::envs(const EnvPairs& pairs) {
  m_env.insert(m_env.end(), pairs.begin(), pairs.end());
  return *this;
}

ProcCommand& ProcCommand::set_cwd(std::filesystem::path folder) {
  m_cwd = std::move(folder);
  return *this;
}

ProcCommand& ProcCommand::set_stdin(Stdio mode) {
  m_stdin = mode;
  return *this;
}

ProcCommand& ProcCommand::set_stdout(Stdio mode) {
  m_stdout = mode;
  return *this;
}

ProcCommand& ProcCommand::set_stderr(Stdio mode) {
  m_stderr = mode;
  return *this;
}

ProcCommand& ProcCommand::set_stdout_descriptor(int fd) {
  m_stdout = Stdio::Descriptor;
  m_stdout_fd = fd;
  return *this;
}

ProcCommand& ProcCommand::set_stderr_descriptor(int fd) {
  m_stderr = Stdio::Descriptor;
  m_stderr_fd = fd;
  return *this;
}

ProcCommand& ProcCommand::set_input(std::string bytes) {
  m_input = std::move(bytes);
  return *this;
}

ProcCommand& ProcCommand::set_setup_error(std::optional<std::string> text) {
  m_setup_error = std::move(text);
  return *this;
}

ProcCommand& ProcCommand::set_msys_quoting(bool on) {
  m_msys_quoting = on;
  return *this;
}

std::string ProcCommand::windows_command_line() const {
  std::string line = quote_windows_arg(m_program);
  for (std::size_t i = 0; i < m_args.size(); ++i) {
    line.push_back(' ');
    if (std::find(m_raw_args.begin(), m_raw_args.end(), i) != m_raw_args.end())
      line += m_args[i];
    else
      line += m_msys_quoting ? quote_arg_wide(m_args[i]) : quote_windows_arg(m_args[i]);
  }
  return line;
}

ProcCommand build_hidden_command(const CommandSpec& spec) {
  ProcCommand command(spec.program);
  command.set_msys_quoting(is_msys_program(spec.program));
  command.set_setup_error(spec.setup_error);
  command.args(std::span<const std::string>(spec.args));
  command.envs(spec.env);
  return command;
}

bool is_msys_program(const std::filesystem::path& program) {
  if (!program.has_relative_path()) return false;  // a bare root
  std::filesystem::path folder = program.parent_path();
  if (is_file((folder.empty() ? std::filesystem::path(".") : folder) / "msys-2.0.dll")) return true;
  std::string name = base::ascii_lower(program.filename().string());
  if (name != "bash.exe" && name != "sh.exe") return false;
  if (!folder.has_parent_path() || folder.parent_path() == folder) return false;
  return is_file(folder.parent_path() / "usr" / "bin" / "msys-2.0.dll");
}

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit code: {}", *code);
  if (signal) return fmt::format("signal: {}", *signal);
  return "unknown status";
}

}  // namespace lumo::platform
