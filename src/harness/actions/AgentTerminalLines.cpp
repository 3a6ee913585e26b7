/*
 * Turns an agent's status record and a requested action into the text a terminal runs. The path
 * style decides first: on Windows the command is a line already stored in the record, while
 * elsewhere a CommandPlan is built for the action and rendered as one shell line. Update and
 * reinstall need the program's real file before they plan, because the install kind is read from
 * that path and not from where the program was found. An empty string is the answer when there is
 * no command. Nothing here runs the text, and no state is kept between calls.
 */
#include "harness/actions/AgentTerminalLines.h"

#include "base/Text.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace lumo::harness {

namespace {

// A path recorded for an agent that isn't marked installed is ignored here, so update and sign-in
// plan as if no program had been found. npm_reinstall_in_place reads the path itself, without this
// test.
std::optional<std::filesystem::path> terminal_status_program(const records::HarnessStatus& status) {
  if (!status.installed || !status.path || status.path->empty()) return std::nullopt;
  return std::filesystem::path(*status.path);
}

// The file the program really runs, canonical; none when it can't be had.
std::optional<std::filesystem::path> terminal_real_program(
    const std::optional<std::filesystem::path>& program, const platform::ProgramContext& context) {
  if (!program) return std::nullopt;
  auto real = platform::canonical_path(platform::resolve_agent_program(*program, context));
  if (!real) return std::nullopt;
  return *real;
}

// How the program was installed, from its real path (`terminal_real_program`; Other without one).
platform::InstallKind terminal_install_kind(const std::optional<std::filesystem::path>& real,
                                            const platform::ProgramContext& context) {
  if (!real) return {};
  // A POSIX file name may hold any bytes, so the text is made valid UTF-8 before it is classified.
  return platform::install_kind_of_path(base::to_valid_utf8(real->string()), context.style());
}

// Picks among finished lines and builds nothing, so an empty field gives an empty command. Only a
// reinstall has a substitute.
std::string windows_terminal_command(const records::HarnessStatus& status, AgentTerminalAction action) {
  switch (action) {
    case AgentTerminalAction::Install:
      return status.install_hint;
    case AgentTerminalAction::Update:
      return status.update_command;
    case AgentTerminalAction::Reinstall:
      return status.reinstall_command.empty() ? status.install_hint : status.reinstall_command;
    case AgentTerminalAction::Signin:
      return status.login_command;
    case AgentTerminalAction::Node:
      return status.node_hint;
  }
  return {};
}

// The reinstall of a program that npm installed, found also when it doesn't run: into the prefix
// that holds it, so that it replaces the program Lumo runs (an install by npm's own settings may
// land elsewhere and leave that one as it was), then what the install runs after it. "" for any
// other program.
std::string npm_reinstall_in_place(const records::HarnessStatus& status,
                                   const platform::ProgramContext& context) {
  if (!status.path || status.path->empty()) return {};
  const std::optional<std::filesystem::path> program = std::filesystem::path(*status.path);
  const std::optional<std::filesystem::path> real = terminal_real_program(program, context);
  const platform::InstallKind kind = terminal_install_kind(real, context);
  if (kind.kind != platform::InstallKind::Kind::Npm) return {};
  const std::filesystem::path home = context.home.value_or(std::filesystem::path());
  CommandPlan plan = update_plan(status.id, program, real, kind, home);
  // The update plan serves as the reinstall because it targets the prefix that holds the real
  // file. Its first step must name npm exactly; with any other start, or no step, the empty result
  // sends the caller to the plain install.
  if (plan.empty() || plan.front().program != "npm") return {};
  const CommandPlan install = install_plan(status.id, home);
  // The install's first step is left out because the update has taken its place. If the update is
  // U and the install is A then B, the line becomes U && B; an install of one step adds nothing.
  if (install.size() > 1) plan.insert(plan.end(), install.begin() + 1, install.end());
  return sh_command_line(plan);
}

}  // namespace

std::optional<std::filesystem::path> agent_app_bundle(const std::filesystem::path& program,
                                                      const platform::ProgramContext& context) {
  const platform::InstallKind kind = terminal_install_kind(terminal_real_program(program, context), context);
  // An App kind without a bundle path counts as no bundle, so a caller never receives an empty
  // path.
  if (kind.kind != platform::InstallKind::Kind::App || kind.bundle.empty()) return std::nullopt;
  return std::filesystem::path(kind.bundle);
}

std::optional<AgentTerminalAction> parse_agent_terminal_action(std::string_view text) {
  // A new action needs a row here and a larger array size, or its name parses as none. Matching is
  // exact: "signin" is found, "Signin" is not.
  static constexpr std::array<std::pair<std::string_view, AgentTerminalAction>, 5> kActions = {{
      {"install", AgentTerminalAction::Install},
      {"update", AgentTerminalAction::Update},
      {"reinstall", AgentTerminalAction::Reinstall},
      {"signin", AgentTerminalAction::Signin},
      {"node", AgentTerminalAction::Node},
  }};
  for (const auto& [name, action] : kActions)
    if (name == text) return action;
  return std::nullopt;
}

// A step npm with the argument ci, followed by npx with FOO set to "a b", gives 'npm' 'ci' && env
// FOO='a b' 'npx'. The && keeps the plan's rule that a step runs only after the one before it
// succeeded.
std::string sh_command_line(const CommandPlan& plan) {
  std::string line;
  for (const CommandStep& step : plan) {
    if (!line.empty()) line += " && ";
    std::string words;
    // Only the value is quoted, so the name must be a plain variable name.
    for (const auto& [name, value] : step.env)
      words += name + "=" + platform::sh_quote(value) + " ";
    // "env" keeps the variables to this step and lets its program be a full path.
    if (!step.env.empty()) words = "env " + words;
    // Quoting keeps a path with spaces as one word, and a bare name such as npm is still looked up
    // in PATH.
    words += platform::sh_quote(step.program);
    for (const std::string& arg : step.args)
      words += " " + platform::sh_quote(arg);
    line += words;
  }
  return line;
}

NodeMinimum node_minimum(std::optional<records::HarnessId> agent) {
  // pi's package asks for Node.js 22.19 or newer; the other agents' packages run on 18.
  if (agent == records::HarnessId::Pi) return {22, 19};
  return {18, 0};
}

std::string posix_node_install_line(std::optional<records::HarnessId> agent) {
  const NodeMinimum minimum = node_minimum(agent);
  const unsigned major = minimum.major;
  const unsigned minor = minimum.minor;
  const std::string who =
      agent ? std::string(records::harness_facts(*agent).name) + " needs" : std::string("Lumo's agents need");
  // This text and the agent's name end up inside double-quoted echo strings of the script, so
  // neither may contain a double quote, a dollar sign or a backtick.
  const std::string get_it =
      fmt::format("Get Node.js 22 (LTS) from {}, then go back to Lumo.", kNodeDownloadPage);
  // The version check runs only if the install branch succeeded; the false in the else branch
  // skips it and makes the script fail. For v22.19.1 the expansions give major 22 and minor 19.
  // With pi's minimum, 24.0 passes on the major number alone, 22.19 passes on the minor and 22.18
  // fails. Without Node.js the values are empty, both tests fail with their errors hidden, and the
  // message says "none". Doubled braces are fmt's escape for the shell's own braces.
  return fmt::format(
      "if command -v apt-get >/dev/null 2>&1; then\n"
      "  sudo apt-get install -y nodejs npm\n"
      "elif command -v dnf >/dev/null 2>&1; then\n"
      "  sudo dnf install -y nodejs npm\n"
      "elif command -v pacman >/dev/null 2>&1; then\n"
      "  sudo pacman -S --needed nodejs npm\n"
      "else\n"
      "  echo \"Lumo knows no package manager on this computer. {get_it}\"\n"
      "  false\n"
      "fi && {{\n"
      "  v=$(node --version 2>/dev/null); v=${{v#v}}; major=${{v%%.*}}; rest=${{v#*.}}; minor=${{rest%%.*}}\n"
      "  [ \"$major\" -gt {major} ] 2>/dev/null || {{ [ \"$major\" -eq {major} ] 2>/dev/null && "
      "[ \"$minor\" -ge {minor} ] 2>/dev/null; }} || {{\n"
      "    echo \"{who} Node.js {major}.{minor} or newer, and the Node.js here is ${{v:-none}}. {get_it}\"\n"
      "    false\n"
      "  }}\n"
      "}}",
      fmt::arg("get_it", get_it), fmt::arg("major", major), fmt::arg("minor", minor), fmt::arg("who", who));
}

std::string node_terminal_command(const platform::ProgramContext& context) {
  // No agent is named, so the check accepts 18.0; pi's higher minimum applies when
  // agent_terminal_command passes the agent's id.
  return context.style() == platform::PathStyle::Windows ? node_install_hint() : posix_node_install_line(std::nullopt);
}

std::string agent_terminal_command(const records::HarnessStatus& status, AgentTerminalAction action,
                                   const platform::ProgramContext& context) {
  // Everything below produces POSIX shell text, so Windows has to leave first.
  if (context.style() == platform::PathStyle::Windows) return windows_terminal_command(status, action);
  const std::optional<std::filesystem::path> program = terminal_status_program(status);
  const std::filesystem::path home = context.home.value_or(std::filesystem::path());
  // Cursor isn't a package here: its own script installs it, and a new run of it updates it.
  const bool cursor = status.id == records::HarnessId::Cursor;
  switch (action) {
    case AgentTerminalAction::Reinstall:
      // An npm install is replaced where it stands; an empty answer falls through to the ordinary
      // install.
      if (auto in_place = npm_reinstall_in_place(status, context); !in_place.empty()) return in_place;
      [[fallthrough]];
    case AgentTerminalAction::Install:
      return cursor ? cursor_install_line() : sh_command_line(install_plan(status.id, home));
    case AgentTerminalAction::Update: {
      const std::optional<std::filesystem::path> real = terminal_real_program(program, context);
      const CommandPlan plan =
          update_plan(status.id, program, real, terminal_install_kind(real, context), home);
      // Cursor's script is used only when update_plan offers nothing, so a plan that fits how
      // Cursor was installed wins. For other agents an empty plan becomes an empty command.
      return plan.empty() && cursor ? cursor_install_line() : sh_command_line(plan);
    }
    case AgentTerminalAction::Signin:
      return sh_command_line(login_plan(status.id, program));
    case AgentTerminalAction::Node:
      return posix_node_install_line(status.id);
  }
  return {};
}

}  // namespace lumo::harness
