/*
 * Builds an agent's status in AgentDetector::detect_harness from one ProgramContext taken at the
 * start. The version probe comes first, because its program, version and broken flag feed the
 * update, the sign-in check, the path and the commands. The sign-in helpers read variables and
 * files in an order of their own for each agent, and those of Codex and Cursor may also run the
 * agent's status command under a time limit. A file that can't be read or parsed counts as no
 * information, not as an error. detect_all runs detect_harness on one thread per agent, joins
 * them, and on its first call hands adapter packages to the warm-up.
 */
#include "harness/registry/AgentDetection.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "harness/actions/AgentTerminalLines.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/histories/AgentSessionDirs.h"
#include "harness/registry/AgentPackages.h"
#include "harness/registry/HarnessPrograms.h"
#include "harness/registry/ProbeRun.h"
#include "harness/registry/VersionText.h"
#include "platform/AgentPrograms.h"
#include "platform/AuthStatusValues.h"
#include "platform/FileAccess.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramResolution.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace lumo::harness {

using records::AuthStatus;
using records::HarnessId;
using records::HarnessStatus;

namespace {

// Words for the user, not a command: outside Windows, detect_harness puts them over what
// agent_terminal_command gave as Antigravity's install hint.
constexpr std::string_view kAntigravityInstallHint =
    "press Install on Antigravity in Lumo's Settings → Agents: Lumo downloads its adapter and checks it before "
    "unpacking it";

// Set, valid text and not blank after trimming.
bool set_and_not_blank(const platform::ProgramContext& context, std::string_view name) {
  auto value = context.env.get_non_blank(name);
  return value && base::is_valid_utf8(*value);
}
// Present with a valid text value, whatever it holds.
bool env_present(const platform::ProgramContext& context, std::string_view name) {
  auto value = context.env.get(name);
  return value && base::is_valid_utf8(*value);
}

// Uses the overload that reports through an error code, so a folder that can't be read gives false
// instead of throwing out of a detection thread.
bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// An unreadable file and malformed JSON both give nullopt, so callers can't tell them apart. The
// ordered type keeps the file's key order, which is the order provider_file_sign_in lists
// providers in.
std::optional<nlohmann::ordered_json> read_json(const std::filesystem::path& path, base::Clock& clock) {
  auto bytes = platform::read_file_retry(path, clock);
  if (!bytes) return std::nullopt;
  auto parsed = base::parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The probes of sign-in commands run as the user the program runs for: their home is Lumo's.
platform::EnvPairs probe_env(const platform::ProgramContext& context) {
  if (!context.home) return {};
  return {{"HOME", context.home->string()}};
}

std::filesystem::path home_of(const platform::ProgramContext& context) {
  return context.home.value_or("");
}

// The first match wins, and no program is run. A key variable that isn't blank is reported even
// when a login file is there too.
AuthStatus claude_sign_in(const platform::ProgramContext& context) {
  if (set_and_not_blank(context, "ANTHROPIC_API_KEY")) return platform::auth_api_key("ANTHROPIC_API_KEY");
  AuthStatus subscription = platform::auth_subscription("Claude Pro/Max (Claude Code login)");
  if (context.home && path_exists(*context.home / ".claude" / ".credentials.json")) return subscription;
  if (env_present(context, "ANTHROPIC_API_KEY")) return subscription;
  if (env_present(context, "CLAUDE_CODE_OAUTH_TOKEN")) return subscription;
  return platform::auth_none();
}

// Asks the program itself when it can run, and its answer is final: a timeout gives unknown and a
// failing exit gives none, without a look at auth.json or OPENAI_API_KEY. Those two count only
// when the command wasn't run or gave no result at all.
AuthStatus codex_sign_in(bool runnable, const std::optional<std::filesystem::path>& program,
                         const platform::ProgramContext& context) {
  if (runnable && program) {
    const std::string args[] = {"login", "status"};
    auto run = run_probe_command(context, program->string(), args, std::chrono::seconds(5), probe_env(context));
    if (run) {
      if (run->timed_out) return platform::auth_unknown("codex login status didn't answer");
      if (!run->success) return platform::auth_none();
      // Both streams are joined, so it doesn't matter which one carries the answer. "Logged in
      // using an API key" holds both "api" and "key" and gives the API key status; "Logged in
      // using ChatGPT" lacks them and gives the subscription.
      std::string said = base::to_lower(run->stdout_text + run->stderr_text);
      if (said.find("api") != std::string::npos && said.find("key") != std::string::npos)
        return platform::auth_api_key("OPENAI_API_KEY (codex login --with-api-key)");
      return platform::auth_subscription("ChatGPT (codex login)");
    }
  }
  if (path_exists(home_of(context) / ".codex" / "auth.json")) return platform::auth_unknown("auth.json present, binary missing");
  if (set_and_not_blank(context, "OPENAI_API_KEY")) return platform::auth_api_key("OPENAI_API_KEY");
  return platform::auth_none();
}

// OpenCode's and pi's sign-in files: provider id -> entry with a "type".
AuthStatus provider_file_sign_in(HarnessId id, const platform::ProgramContext& context) {
  std::filesystem::path file = id == HarnessId::OpenCode ? home_of(context) / ".local/share/opencode/auth.json"
                                                         : home_of(context) / ".pi/agent/auth.json";
  // Collected first and judged below, because the two agents use different type names. A missing
  // file leaves this empty, and the check goes on to the variables. An entry without a text "type"
  // stays in the list with an empty type, which matches nothing.
  std::vector<std::pair<std::string, std::string>> entries;
  if (auto json = read_json(file, *context.clock); json && json->is_object()) {
    for (const auto& [provider, entry] : json->items()) {
      const std::string* type = entry.is_object() ? base::string_member(entry, "type") : nullptr;
      entries.emplace_back(provider, type ? *type : "");
    }
  }
  std::vector<std::string> oauth;
  std::vector<std::string> keys;
  for (const auto& [provider, type] : entries) {
    if (id == HarnessId::OpenCode) {
      // For OpenCode, OAuth counts for these three providers alone: an "oauth" entry under another
      // name is passed over, while pi's branch accepts OAuth from any provider.
      if (type == "oauth" && (provider == "github-copilot" || provider == "openai" || provider == "gitlab"))
        oauth.push_back(provider);
      if (type == "api" || type == "wellknown") keys.push_back(provider);
    } else {
      if (type == "oauth") oauth.push_back(provider);
      if (type == "api_key") keys.push_back(provider);
    }
  }
  // OAuth wins over keys. With "openai" as oauth and "openrouter" as api in OpenCode's file, the
  // label is "OAuth: openai" and the key isn't mentioned.
  if (!oauth.empty()) return platform::auth_subscription("OAuth: " + fmt::format("{}", fmt::join(oauth, ", ")));
  if (!keys.empty()) return platform::auth_api_key("API keys: " + fmt::format("{}", fmt::join(keys, ", ")));
  const std::vector<std::string_view> variables =
      id == HarnessId::OpenCode ? std::vector<std::string_view>{"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY"}
                                : std::vector<std::string_view>{"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "OPENROUTER_API_KEY"};
  for (std::string_view name : variables)
    if (set_and_not_blank(context, name)) return platform::auth_api_key("provider env var");
  return platform::auth_none();
}

// CURSOR_API_KEY settles the matter before anything is run. Otherwise a program that can't run,
// gives no result or exits with a failure reads as signed out; a timeout alone gives unknown.
AuthStatus cursor_sign_in(bool runnable, const std::optional<std::filesystem::path>& program,
                          const platform::ProgramContext& context) {
  if (set_and_not_blank(context, "CURSOR_API_KEY")) return platform::auth_api_key("CURSOR_API_KEY");
  if (!runnable || !program) return platform::auth_none();
  const std::string args[] = {"status", "--format", "json"};
  auto run = run_probe_command(context, program->string(), args, std::chrono::seconds(10), probe_env(context));
  if (!run) return platform::auth_none();
  if (run->timed_out) return platform::auth_unknown("cursor-agent status didn't answer");
  if (!run->success) return platform::auth_none();
  bool signed_in = false;
  if (auto json = base::parse_json(run->stdout_text)) {
    // Once the output parses as JSON, it alone decides: a missing or non-boolean "isAuthenticated"
    // means signed out, and the text search below isn't tried.
    signed_in = json->is_object() && json->contains("isAuthenticated") && (*json)["isAuthenticated"].is_boolean() &&
                (*json)["isAuthenticated"].get<bool>();
  } else {
    std::string lower = base::to_lower(run->stdout_text);
    // "Not logged in" also contains "logged in", so the second search is needed to keep it from
    // counting as a sign-in.
    signed_in = lower.find("logged in") != std::string::npos && lower.find("not logged") == std::string::npos;
  }
  return signed_in ? platform::auth_subscription("Cursor (cursor-agent login)") : platform::auth_none();
}

// Joins e-mail and organization with a dot when both are there and gives whichever one is filled
// otherwise. Empty strings are treated like missing members, so the result is never an empty text.
std::optional<std::string> claude_account(const platform::ProgramContext& context) {
  if (!context.home) return std::nullopt;
  auto json = read_json(*context.home / ".claude.json", *context.clock);
  if (!json || !json->is_object() || !json->contains("oauthAccount") || !(*json)["oauthAccount"].is_object())
    return std::nullopt;
  const auto& account = (*json)["oauthAccount"];
  const std::string* email = base::string_member(account, "emailAddress");
  const std::string* organization = base::string_member(account, "organizationName");
  std::string e = email ? *email : "";
  std::string o = organization ? *organization : "";
  if (!e.empty() && !o.empty()) return e + " · " + o;
  if (!e.empty()) return e;
  if (!o.empty()) return o;
  return std::nullopt;
}

bool store_present(HarnessId id, const platform::ProgramContext& context) {
  std::filesystem::path home = home_of(context);
  switch (id) {
    case HarnessId::Claude: return path_exists(home / ".claude" / "projects");
    case HarnessId::Codex: return path_exists(home / ".codex" / "sessions");
    case HarnessId::Gemini: {
      std::filesystem::path gemini = gemini_home_dir(home, context.env);
      // Any one of the three folders is enough. The last is looked up under the home itself,
      // whatever folder gemini_home_dir gives.
      return path_exists(gemini / "antigravity-acp") || path_exists(gemini / "antigravity-cli") || path_exists(home / ".gemini" / "tmp");
    }
    case HarnessId::OpenCode: return path_exists(home / ".local/share/opencode/opencode.db");
    case HarnessId::Cursor: return path_exists(home / ".cursor");
    case HarnessId::Pi: return path_exists(home / ".pi" / "agent");
  }
  return false;
}

}  // namespace

std::optional<std::string> auth_file_email(const std::filesystem::path& home, base::Clock& clock) {
  auto json = read_json(home / ".cursor" / "cli-config.json", clock);
  nlohmann::ordered_json::json_pointer pointer("/authInfo/email");
  // The checks must come before the reads: at() throws when the pointer leads nowhere, and
  // get<std::string>() throws when the value isn't a string.
  if (!json || !json->is_object() || !json->contains(pointer) || !json->at(pointer).is_string()) return std::nullopt;
  std::string email(base::trim(json->at(pointer).get<std::string>()));
  if (email.find('@') == std::string::npos) return std::nullopt;
  return email;
}

// Tests that the file is there and doesn't read it, so an expired token still counts as signed in.
bool gemini_token_signed_in(const std::filesystem::path& gemini_home) {
  return platform::is_file(gemini_home / "antigravity-acp" / "acp_token.json");
}

AgentDetector::AgentDetector(Services services) : m_services(std::move(services)) {}

AuthStatus AgentDetector::sign_in(HarnessId id, bool runnable, const std::optional<std::filesystem::path>& program,
                                  const platform::ProgramContext& context) const {
  switch (id) {
    case HarnessId::Claude: return claude_sign_in(context);
    case HarnessId::Codex: return codex_sign_in(runnable, program, context);
    case HarnessId::Gemini: {
      std::filesystem::path gemini = gemini_home_dir(home_of(context), context.env);
      const bool google = gemini_token_signed_in(gemini);
      // The harness:: qualifier picks the free function, which returns kind and label. Without it
      // the name would find this class's member, which returns the kind alone.
      BillingKind billing =
          harness::antigravity_billing_kind(antigravity_auth_type(gemini, *context.clock), google,
                                            set_and_not_blank(context, "GEMINI_API_KEY"));
      if (billing.kind == "subscription") return platform::auth_subscription(billing.label);
      if (billing.kind == "api_key") return platform::auth_api_key(billing.label);
      // Antigravity's own words for nobody signed in.
      return AuthStatus{"none", billing.label};
    }
    case HarnessId::OpenCode:
    case HarnessId::Pi: return provider_file_sign_in(id, context);
    case HarnessId::Cursor: return cursor_sign_in(runnable, program, context);
  }
  return platform::auth_none();
}

// Runs on several threads at once under detect_all. It writes to no member, but the services
// behind m_services are called from those threads together, so they must allow that.
HarnessStatus AgentDetector::detect_harness(HarnessId id) const {
  platform::ProgramContext context = m_services.context.program_context();
  HarnessStatus status = records::harness_status_for(id);

  // 1. The version probe.
  HarnessProbe probe = harness_version_probe(id, context);
  // A broken program isn't installed, yet probe.program stays set, so its path and its commands
  // are still worked out below.
  status.installed = probe.program && !probe.broken;

  // 2. The update the user should make.
  std::optional<AdapterRelease> latest;
  if (id == HarnessId::Gemini && probe.program) latest = m_services.releases.release();
  if (id == HarnessId::Claude && probe.version) {
    // The rows run from newest to oldest and the loop stops at the first one the version falls
    // short of, so the highest minimum is named: 2.1.300 and 2.1.200 both give "2.1.321 or newer".
    // A new row must go on top to keep this.
    for (const auto& row : kClaudeModelMinimums) {
      if (version_older_than(*probe.version, row.version)) {
        status.update = std::string(row.version) + " or newer";
        break;
      }
    }
  } else if (id == HarnessId::Gemini && probe.version && latest && !latest->version.empty() &&
             parse_version(latest->version) > parse_version(*probe.version)) {
    status.update = latest->version;
  }

  // 3. How the program was installed.
  platform::InstallKind kind;
  if (id != HarnessId::Gemini && probe.program) {
    // The kind is read from the path's text, so the program is first resolved to its real
    // location. When that fails, kind keeps its default value and is still passed to
    // status_commands.
    if (auto real = platform::canonical_path(platform::resolve_agent_program(*probe.program, context)))
      kind = platform::install_kind_of_path(base::to_valid_utf8(real->string()), context.style());
  }

  // 4-5. The sign-in, and Lumo's API connections.
  status.auth = sign_in(id, status.installed, probe.program, context);
  // Only "none" is replaced. An "unknown" from a status command that timed out stays visible even
  // when Lumo has an API connection for the agent.
  if (status.auth.kind == "none") {
    for (const auto& account : m_services.accounts.harness_accounts(id)) {
      if (account.kind == "api") {
        status.auth = platform::auth_api_key("API connection in Lumo");
        break;
      }
    }
  }

  // 6-9.
  if (probe.program) status.path = base::to_valid_utf8(probe.program->string());
  status.version = probe.version;
  status.store_present = store_present(id, context);
  if (id == HarnessId::Claude) status.account = claude_account(context);
  if (id == HarnessId::Cursor && context.home) status.account = auth_file_email(*context.home, *context.clock);

  const bool windows = context.style() == platform::PathStyle::Windows;
  CommandTexts texts{m_services.npm_global_install, {}};
  if (id == HarnessId::Gemini) {
    // Without a program the release wasn't asked for in step 2, but the install command needs its
    // version and archive.
    if (!latest) latest = m_services.releases.release();
    // The PowerShell line is Windows' install; elsewhere Lumo installs the adapter itself.
    if (windows) texts.antigravity_install = antigravity_install_command(latest->version, latest->archive, *context.log);
  }
  status.install_hint = harness_install_command(id, texts);
  status.login_command = harness_login_command(id, status.path);

  // 10. Node.js: an agent whose install runs npm needs it to install, Codex and pi to run their
  // adapters through npx.
  const bool installs_with_npm =
      windows ? status.install_hint.find("npm.cmd ") != std::string::npos : !agent_npm_package(id).empty();
  // An installed Codex or pi needs npx; an agent with no program needs npm if its install uses it.
  // For example, an installed Claude goes through neither branch, and neither does a program that
  // was found but is broken: needs_node then keeps its initial value. On Windows the test reads
  // install_hint, so it must follow the line that fills it.
  if (status.installed && (id == HarnessId::Codex || id == HarnessId::Pi))
    status.needs_node = !platform::find_on_path_dirs({"npx"}, context);
  else if (!probe.program)
    status.needs_node = installs_with_npm && !platform::find_on_path_dirs({"npm"}, context);

  // 11-12.
  status.node_hint = node_install_hint();
  StatusCommands commands = status_commands(id, probe.program, kind, probe.program.has_value(), texts, context);
  status.update_command = commands.update_command;
  status.reinstall_command = commands.reinstall_command;

  // The PowerShell lines run only on Windows: elsewhere each line is the one Lumo runs on this
  // system, and none for what it can't do here, so that the windows offer Install, Update,
  // Reinstall, Connect and Install Node.js exactly where they work.
  if (!windows) {
    // These calls take the status itself, so they come after its path, version, sign-in and
    // needs_node are filled in. Antigravity's hint is set after them, or the Install line would
    // overwrite it.
    status.install_hint = agent_terminal_command(status, AgentTerminalAction::Install, context);
    status.update_command = agent_terminal_command(status, AgentTerminalAction::Update, context);
    status.reinstall_command = agent_terminal_command(status, AgentTerminalAction::Reinstall, context);
    status.login_command = agent_terminal_command(status, AgentTerminalAction::Signin, context);
    status.node_hint = agent_terminal_command(status, AgentTerminalAction::Node, context);
    // Antigravity's Install downloads the adapter inside Lumo (its digest checked before it is
    // unpacked), so the windows offer it wherever a release is known.
    if (id == HarnessId::Gemini && latest && !latest->version.empty())
      status.install_hint = kAntigravityInstallHint;
  }
  status.also = other_copies(id, probe.program, context);
  status.broken = probe.broken;
  status.broken_needs = probe.broken_needs;
  status.install = commands.install;
  return status;
}

HarnessProbe AgentDetector::version_probe(HarnessId id) const {
  return harness_version_probe(id, m_services.context.program_context());
}

// Replaces the base class's default, which would go through the version probe.
std::optional<std::filesystem::path> AgentDetector::find_program(HarnessId id) const {
  return find_harness_program(id, m_services.context.program_context());
}

std::string AgentDetector::login_command(HarnessId id,
                                         const std::optional<std::filesystem::path>& program) const {
  return harness_login_command(id, program ? std::optional<std::string>(program->string()) : std::nullopt);
}

std::string AgentDetector::antigravity_billing_kind(const std::optional<std::string>& auth_type,
                                                    bool keychain_signed_in, bool api_key) const {
  return harness::antigravity_billing_kind(auth_type, keychain_signed_in, api_key).kind;
}

std::optional<std::string> AgentFileSigninReaders::cursor_email(const std::filesystem::path& home) const {
  return auth_file_email(home, m_clock);
}

std::optional<std::string> AgentFileSigninReaders::antigravity_auth_type(
    const std::filesystem::path& folder) const {
  return harness::antigravity_auth_type(folder, m_clock);
}

// Each thread writes its own element of results, so no lock is needed, and the elements are read
// only after the joins. The joins also keep the references to results and step valid. kHarnessIds
// must not outgrow the array's six places.
std::vector<HarnessStatus> per_agent_threads(const std::function<HarnessStatus(HarnessId)>& step,
                                             const std::function<HarnessStatus(HarnessId)>& fallback,
                                             base::Logger& log) {
  std::array<std::optional<HarnessStatus>, 6> results;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < records::kHarnessIds.size(); ++i) {
    HarnessId id = records::kHarnessIds[i];
    threads.push_back(base::spawn_named(
        fmt::format("lumo-detect-{}", records::harness_id_text(id)), [&results, &step, i, id] { results[i] = step(id); },
        log));
  }
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
  std::vector<HarnessStatus> statuses;
  for (std::size_t i = 0; i < results.size(); ++i)
    statuses.push_back(results[i] ? std::move(*results[i]) : fallback(records::kHarnessIds[i]));
  return statuses;
}

std::vector<HarnessStatus> AgentDetector::detect_all() {
  auto detect = [this](HarnessId id) { return detect_harness(id); };
  platform::ProgramContext context = m_services.context.program_context();
  // The same function serves as step and fallback, so an agent whose thread gave nothing is
  // detected again here, one after the other.
  std::vector<HarnessStatus> statuses = per_agent_threads(detect, detect, *context.log);
  // exchange() lets one caller through even when scans overlap. The flag is set before npx is
  // looked for, so a first scan without npx uses up the attempt.
  if (!m_warm_up_tried.exchange(true)) {
    if (auto npx = platform::find_on_path_dirs({"npx"}, context)) {
      std::vector<std::string> packages;
      for (const HarnessStatus& status : statuses) {
        if (!status.installed || status.needs_node) continue;
        if (status.id == HarnessId::Codex)
          packages.push_back(std::string(kCodexAdapterPackage) + "@" + std::string(kCodexAdapterVersion));
        if (status.id == HarnessId::Pi)
          packages.push_back(std::string(kPiAdapterPackage) + "@" + std::string(kPiAdapterVersion));
      }
      if (!packages.empty()) m_services.warm_up.start_warm_up(*npx, std::move(packages));
    }
  }
  return statuses;
}

// Blocks for up to five minutes per package, one after another, so it belongs on a background
// thread. A failed package is logged and the loop goes on to the next.
void warm_up_adapters(const platform::ProgramContext& context, const std::filesystem::path& npx,
                      const std::vector<std::string>& packages, platform::QuitJobs& jobs) {
  for (const std::string& package : packages) {
    platform::ProcCommand command = platform::proc_command(npx.string(), context);
    // "-y" answers npx's question whether to install, which nobody could answer with stdin closed
    // off. The cache lies under Lumo's own folder, apart from the user's npm cache. PATH is
    // extended because npx is itself a script that needs to find node.
    command.args({"-y", package, "--version"})
        .env("npm_config_cache", (home_of(context) / ".lumo" / "npm-cache").string())
        .env("PATH", path_with_node_of(npx.string(), context.search_path, context.rules))
        .set_stdin(platform::Stdio::Null)
        .set_stdout(platform::Stdio::Null)
        .set_stderr(platform::Stdio::Null);
    auto run = platform::command_output_limited(command, std::chrono::minutes(5), *context.clock, &jobs);
    // A run that didn't start, timed out or exited with a failure counts as not ready.
    bool ready = run && !run->timed_out && run->status.success();
    context.log->line("[harness] adapter " + package + ": " +
                      (ready ? "ready" : "warm-up failed (first turn will fetch it)"));
  }
}

}  // namespace lumo::harness
