/*
 * Handles what comes after a command run in a terminal window: it refreshes the search path, scans
 * the agents again, checks Git and builds the closing lines for the user. The last function drives
 * this and gathers facts that follow_up_lines turns into text without looking anything up itself.
 * Path changes come first, because the later lookups depend on them. After Claude Code's install
 * script, a folder may also be added to a one-line environment.d file, which is rewritten only if
 * its content has the exact form written here. Failure to add it is logged and doesn't stop the
 * rest.
 */
#include "terminal/TerminalFollowUp.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/registry/HarnessPrograms.h"
#include "platform/AgentPrograms.h"
#include "platform/AtomicWrite.h"
#include "platform/ChildSearchPath.h"
#include "platform/FileAccess.h"
#include "platform/GitDiscovery.h"
#include "platform/GitStatus.h"
#include "platform/ProgramSearch.h"
#include "store/EventSink.h"
#include "terminal/GitSetupStatus.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::terminal {

namespace {

constexpr std::string_view kGitForWindowsHost = "git-scm.com";
// The two script addresses are only searched for in a command's text; nothing here downloads them.
constexpr std::string_view kClaudeInstallPs1 = "https://claude.ai/install.ps1";
constexpr std::string_view kClaudeInstallSh = "https://claude.ai/install.sh";
// Lumo's own file in the user's environment.d folder, and the head of its one line.
constexpr std::string_view kUserPathFile = "90-lumo-path.conf";
// In environment.d syntax this expands to the earlier PATH and a colon when PATH is set and not
// empty, and to nothing otherwise. The entries that follow are thus appended, with no stray
// leading colon.
constexpr std::string_view kUserPathHead = "PATH=\"${PATH:+$PATH:}";
// How the entry added after Claude Code's install script is named in lines and notes.
constexpr std::string_view kUserPathEntryShown = "~/.local/bin";

// The pointer leads into `statuses`, so it holds only as long as that vector is neither changed
// nor destroyed. Null means no id was given or no status has it.
const records::HarnessStatus* follow_up_status_of(const std::vector<records::HarnessStatus>& statuses,
                                        std::optional<records::HarnessId> id) {
  if (!id) return nullptr;
  for (const records::HarnessStatus& status : statuses)
    if (status.id == *id) return &status;
  return nullptr;
}

// "ready" or "broken" for an agent that is one of them; none otherwise.
std::optional<std::string> ready_or_broken_line(const records::HarnessStatus& s) {
  if (s.installed && s.auth.kind != "none") return "Lumo: " + s.name + " is ready.";
  if (s.installed) return "Lumo: " + s.name + " runs. Connect it in Lumo (Settings > Agents) to use it.";
  // `broken` continues the sentence after "it", so it must hold a verb phrase.
  if (s.broken) return "Lumo: " + s.name + " still doesn't run: it " + *s.broken + ".";
  return std::nullopt;
}

// Makes "/usr/bin" and " /usr/bin// " compare equal. A lone "/" is kept, so the root doesn't
// become an empty entry.
std::string posix_path_entry_key(std::string_view entry) {
  std::string text(base::trim(entry));
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

// The escapes of a double-quoted environment.d value.
std::string env_d_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Undoes env_d_escape and refuses what that could not have written: a bare quote or dollar sign,
// or a backslash at the very end. The text a\$b gives a$b, while a$b gives nullopt, since its
// variable would be lost on rewriting.
std::optional<std::string> env_d_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '$') return std::nullopt;
    if (text[i] == '\\') {
      if (++i == text.size()) return std::nullopt;
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// The exit code sets only the first line. What follows depends on what was found afterwards, so a
// failed command can still be followed by "is ready" when the program is there.
std::vector<std::string> follow_up_lines(const TerminalFollowUp& follow_up, int exit_code, const FollowUpFacts& facts) {
  std::vector<std::string> lines;
  lines.push_back(exit_code == 0 ? std::string("Lumo: Done.")
                                 : fmt::format("Lumo: The command ended with an error (exit code {}): see above.",
                                               exit_code));
  // Lets an empty status line drop out without a check at each call.
  auto add = [&](std::optional<std::string> line) {
    if (line) lines.push_back(std::move(*line));
  };
  using Kind = TerminalFollowUp::Kind;
  switch (follow_up.kind) {
    case Kind::Agent:
      if (const records::HarnessStatus* s = follow_up_status_of(facts.statuses, follow_up.agent)) {
        auto line = ready_or_broken_line(*s);
        add(line ? std::move(line) : "Lumo: Lumo doesn't find " + s->name + " yet.");
      }
      break;
    case Kind::Git:
      if (facts.git_found) {
        lines.emplace_back("Lumo: Git for Windows is installed, and Lumo found it.");
        if (const records::HarnessStatus* s = follow_up_status_of(facts.statuses, records::HarnessId::Claude))
          add(ready_or_broken_line(*s));
      } else {
        lines.emplace_back("Lumo: Lumo doesn't find Git for Windows yet.");
        lines.push_back(fmt::format(
            "Lumo: Or download Git for Windows from {} and run its installer, then press Check again in Lumo.",
            harness::kGitForWindowsPage));
      }
      break;
    case Kind::Node:
      if (facts.node_found) {
        const records::HarnessStatus* s = follow_up_status_of(facts.statuses, follow_up.agent);
        // A Node.js older than the agent asks for is found, but not ready: the agent's line says
        // which it needs and which is here.
        if (!s || s->broken_needs != "node") lines.emplace_back("Lumo: Node.js is ready.");
        // With no line of its own the agent isn't installed yet, so the next step is named
        // instead.
        if (s) {
          auto line = ready_or_broken_line(*s);
          add(line ? std::move(line) : "Lumo: Now click Install by " + s->name + " in Lumo.");
        }
      } else {
        lines.emplace_back("Lumo: Lumo doesn't find Node.js yet.");
      }
      break;
    case Kind::Recheck: lines.emplace_back("Lumo: Lumo has checked your agents again."); break;
  }
  // Notes come last, after the result they add to.
  for (const std::string& note : facts.notes)
    lines.push_back("Lumo: " + note);
  return lines;
}

std::string never_started_message(const TerminalFollowUp& follow_up, std::string_view command,
                                  platform::PathStyle style) {
  if (follow_up.kind == TerminalFollowUp::Kind::Git)
    return fmt::format("The install window didn't start. Install Git for Windows from {} ({}), then press Check again.",
                       kGitForWindowsHost, harness::kGitForWindowsPage);
  return fmt::format("The terminal window didn't start. Open {} and run: {}",
                     style == platform::PathStyle::Windows ? "PowerShell" : "a terminal", command);
}

// A plain substring test, so the address counts wherever it stands in the command. Only the script
// for the given system is looked for.
bool runs_claude_install_script(std::string_view command, platform::PathStyle style) {
  return command.find(style == platform::PathStyle::Windows ? kClaudeInstallPs1 : kClaudeInstallSh) !=
         std::string_view::npos;
}

// Gives the new value, or nullopt when the entry is already there. Windows entries are compared
// expanded, normalized and in lower case; POSIX ones keep their case and lose only outer blanks
// and trailing slashes. The keys serve the comparison alone: existing entries keep their spelling
// in the result.
std::optional<std::string> path_with_entry(std::string_view value, std::string_view entry,
                                           const platform::ExpandEnvFn& expand, platform::PathStyle style) {
  const bool windows = style == platform::PathStyle::Windows;
  const char separator = windows ? ';' : ':';
  auto key = [&](std::string_view part) {
    return windows ? base::to_lower(platform::normalize_path_entry(part, expand)) : posix_path_entry_key(part);
  };
  const std::string wanted = key(entry);
  bool all_blank = true;
  for (std::string_view part : base::split(value, separator)) {
    if (base::trim(part).empty()) continue;
    all_blank = false;
    if (key(part) == wanted) return std::nullopt;
  }
  // A value of blanks and separators only holds no folder to keep.
  if (all_blank) return std::string(entry);
  std::string_view rest = value;
  // Without this, "/usr/bin:" would gain a second colon, and POSIX reads an empty entry as the
  // current folder. Here it becomes "/usr/bin:" plus the entry.
  while (!rest.empty() && rest.back() == separator)
    rest.remove_suffix(1);
  return std::string(rest) + separator + std::string(entry);
}

// True means the file was written, false that the entry was already in the login path or in the
// file. Every error returned before the write leaves an existing file unchanged.
Result<bool> add_user_path_entry(const platform::LoginEnvironment& login, std::string_view entry,
                                 std::string_view login_path, base::Clock& clock, base::Logger& log) {
  const auto no_expansion = [](std::string_view text) { return std::string(text); };
  const platform::PathStyle posix = platform::PathStyle::Posix;
  // Checked before the home folder, so an entry already present is no error even without one.
  if (!path_with_entry(login_path, entry, no_expansion, posix)) return false;
  if (login.user_folder().empty()) return Error("there is no home folder for the login environment");
  const std::filesystem::path file = login.user_folder() / kUserPathFile;
  const std::string shown = file.string();

  std::string current;
  // symlink_status doesn't follow links, so a dangling link counts as present and goes on to the
  // read instead of being taken for a missing file.
  if (std::error_code ec; std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    auto text = platform::read_file_retry(file, clock);
    if (!text)
      return text.error().with_message(
          fmt::format("Lumo couldn't read {} ({})", shown, text.error().message()));
    std::string_view line = base::trim(*text);
    // The head has 21 characters and ends in "}", so it can't share its last character with the
    // closing quote. The shortest accepted line has 22, which gives a length of 22 - 21 - 1 = 0
    // and an empty value.
    auto inner = line.starts_with(kUserPathHead) && line.ends_with('"') && line.find('\n') == std::string_view::npos
                     ? env_d_unescape(line.substr(kUserPathHead.size(), line.size() - kUserPathHead.size() - 1))
                     : std::nullopt;
    if (!inner) return Error(fmt::format("{} holds a line Lumo didn't write: left as it is", shown));
    current = std::move(*inner);
  }
  // The file may already hold the entry while the login path passed in doesn't show it; it is then
  // not written again.
  auto next = path_with_entry(current, entry, no_expansion, posix);
  if (!next) return false;
  // Dropping trailing separators can remove more than the entry adds: "/a:::::" (7 characters)
  // with "/b" would become "/a:/b" (5). Such a file is left alone.
  if (next->size() < current.size()) return Error(fmt::format("refused to write a shorter {}", shown));
  TRY(platform::create_dirs(login.user_folder()));
  // The value is escaped again because `current` was unescaped on reading; a dollar sign in a
  // folder name thus stays literal.
  auto written = platform::write_file_atomic(file, std::string(kUserPathHead) + env_d_escape(*next) + "\"\n",
                                             platform::WriteAccess::Shared, platform::Durability::Synced, clock, log);
  if (!written)
    return written.error().with_message(
        fmt::format("Lumo couldn't save {} ({})", shown, written.error().message()));
  return true;
}

bool winget_available(const platform::ProgramContext& context) {
  if (context.style() != platform::PathStyle::Windows) return false;
  if (platform::find_program("winget.exe", context.search_path, context.rules)) return true;
  // A second look in the per-user WindowsApps folder, for a search path that doesn't include it.
  auto local = context.env.get("LOCALAPPDATA");
  return local && platform::is_file(std::filesystem::path(*local + "\\Microsoft\\WindowsApps\\winget.exe"));
}

// A command that never started is reported by event and changes nothing else. Any other end
// refreshes the path, the agents and the Git state, but only a finished command gets lines to
// show.
std::vector<std::string> after_terminal_command(FollowUpServices& services, std::string_view command,
                                                const TerminalFollowUp& follow_up, const TerminalEnd& end) {
  using Kind = TerminalEnd::Kind;
  if (end.kind == Kind::NeverStarted) {
    const platform::PathStyle style = services.programs.program_context().style();
    nlohmann::ordered_json payload = {{"message", never_started_message(follow_up, command, style)},
                                      {"git", follow_up.kind == TerminalFollowUp::Kind::Git}};
    services.events.broadcast(kTermFailedEvent, base::compact_json(payload));
    return {};
  }
  // What an installer put on the login environment's search path reaches Lumo's children now.
  platform::ProgramContext context = services.programs.program_context();
  // `context` is a value taken before the refresh, so it must be fetched again or the lookups
  // below would use the old search path.
  if (platform::refresh_child_path(services.search_path, context, services.log))
    context = services.programs.program_context();

  FollowUpFacts facts;
  // The exit code isn't asked; the installed file itself shows that there is something to put on
  // the path.
  if (end.kind == Kind::Finished && runs_claude_install_script(command, context.style()) && context.home &&
      platform::is_file(*context.home / ".local" / "bin" / "claude")) {
    const std::string entry = (*context.home / ".local" / "bin").string();
    // A missing login path counts as empty, which leaves the decision to the environment.d file.
    auto added = add_user_path_entry(context.login, entry, context.login.registry_path_var().value_or(""),
                                     services.clock, services.log);
    if (!added) {
      services.log.line(fmt::format("[lumo] left the user PATH as it was ({} not added): {}", kUserPathEntryShown,
                                    added.error().message()));
    } else if (*added) {
      // The path has changed a second time since the refresh above, so it is read in again before
      // the scan. When the entry was already present, there is neither a refresh nor a note.
      if (platform::refresh_child_path(services.search_path, services.programs.program_context(), services.log))
        context = services.programs.program_context();
      services.log.line(fmt::format("[lumo] added {} to the user PATH (Claude Code's installer asked for it)",
                                    kUserPathEntryShown));
      facts.notes.push_back(fmt::format(
          "Lumo added {} to your PATH; new terminals will find `claude` (this window has it now too).",
          kUserPathEntryShown));
    }
  }

  // Done after the path work and before the scan, so that statuses from before the command don't
  // stand in for new ones.
  services.agents.invalidate_agent_statuses();
  harness::AgentScan scan = services.agents.scan_agent_statuses();
  services.agents.announce_scan(scan);

  facts.git_found = platform::find_git_exe(context).has_value();
  records::JsonValue status = git_install_status(context);
  // Recorded before the broadcast, so a listener that asks back on the event finds the new state.
  services.git_status.record_install_state(status);
  services.events.broadcast(kGitEvent, status.dump());

  if (end.kind != Kind::Finished) return {};
  // Moves the statuses out of the scan, so this must stay after announce_scan.
  facts.statuses = std::move(scan.statuses);
  // Only the Node follow-up reads this fact, so other kinds skip the search.
  if (follow_up.kind == TerminalFollowUp::Kind::Node)
    facts.node_found = platform::find_on_path_dirs({"node"}, context).has_value();
  return follow_up_lines(follow_up, end.code, facts);
}

}  // namespace lumo::terminal
