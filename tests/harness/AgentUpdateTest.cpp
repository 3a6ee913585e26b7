/*
 * Runs whole agent updates against a temporary home, with a fake npm found through the search path
 * and small shell scripts as the installed agents. The fixture wires the real update code to
 * hooks, events and a log that keep what they are told. A test installs an agent, may plan how npm
 * behaves, calls update, and then looks at the outcome and at what was left behind: npm's calls,
 * the state, marker and log files, the events and the analytics. Updates that are skipped or held
 * back are checked the same way, by what they must not leave.
 */
#include "harness/updates/AgentUpdate.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "UpdateTestRig.h"
#include "base/JsonTree.h"
#include "platform/Analytics.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::harness {
namespace {

using records::HarnessId;
using testing::CaptureLogger;
using testing::TempDir;

std::filesystem::path fake_npm_dir() {
  return std::filesystem::path(LUMO_FAKES_DIR) / "npm";
}

// The hooks as the tests answer them: the found programs, their versions read by running them;
// and the analytics the updates record.
class TestHooks final : public AgentUpdateHooks, public platform::Analytics {
 public:
  std::map<HarnessId, std::filesystem::path> programs;
  // An agent listed here gets this text as its version and its program isn't run, so the version
  // also stays the same after an update.
  std::map<HarnessId, std::string> fixed_versions;
  bool in_place = true;
  int forgets = 0;
  std::vector<HarnessId> rechecks;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> tracked;

  std::optional<std::filesystem::path> find_harness_program(HarnessId agent) override {
    auto it = programs.find(agent);
    if (it == programs.end()) return std::nullopt;
    return it->second;
  }
  // Gives back the program's whole output, such as "codex-cli 0.172.0" with its line end; the
  // update picks the version out of it. A program that doesn't start or exits with an error has no
  // version.
  std::optional<std::string> harness_version_probe(HarnessId agent, const std::filesystem::path& program) override {
    if (auto it = fixed_versions.find(agent); it != fixed_versions.end()) return it->second;
    platform::ProcCommand command(program.string());
    command.arg("--version");
    auto output = platform::command_output(command);
    if (!output || !output->status.success()) return std::nullopt;
    return output->out;
  }
  bool can_update_in_place(const std::filesystem::path&) override { return in_place; }
  void forget_claude_cli_version() override { ++forgets; }
  void recheck_after_update(HarnessId agent) override { rechecks.push_back(agent); }
  void track_event(std::string_view name, const nlohmann::ordered_json& properties) override {
    // The name is a view into the caller's text, so it is copied to outlive the call.
    tracked.emplace_back(std::string(name), properties);
  }
};

class AgentUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::start_child_thread(base::Clock::system(), base::Logger::standard());
    programs.home = temp / "home";
    const char* path = std::getenv("PATH");
    // The fake npm's folder goes first, so a lookup by name meets it before any npm of the
    // machine. The fixed folders stand in when PATH isn't set.
    programs.search_path = fake_npm_dir().string() + ":" + (path ? path : "/usr/bin:/bin");
    std::filesystem::create_directories(temp / "home");
  }

  // Codex installed with npm under `prefix`, at `version`: the package, its program and the link.
  std::filesystem::path install_codex(const std::string& version) {
    auto package = prefix / "lib" / "node_modules" / "@openai" / "codex";
    // The script follows its own link to the package and prints the VERSION file one folder above
    // bin. Changing that file is therefore all it takes for the next probe to report another
    // version.
    testing::make_executable(package / "bin" / "codex.js",
                             "#!/bin/sh\nd=$(dirname \"$(readlink -f \"$0\")\")\necho \"codex-cli $(cat \"$d/../VERSION\")\"\n");
    testing::write_text(package / "VERSION", version);
    std::filesystem::create_directories(prefix / "bin");
    // The target is relative to the link's own folder, prefix/bin. Creating a link that already
    // exists throws, so a test can call this once.
    std::filesystem::create_symlink("../lib/node_modules/@openai/codex/bin/codex.js", prefix / "bin" / "codex");
    hooks.programs[HarnessId::Codex] = prefix / "bin" / "codex";
    return package;
  }

  // Each plan replaces the one before and stays in force for later npm runs. The prefix folder
  // must exist already, so install_codex comes first.
  void plan_npm(const nlohmann::json& plan) {
    std::ofstream(prefix / "fake-npm-plan.json") << plan.dump();
  }

  // One JSON object a line, in the order of the calls. If npm never ran there is no file, and the
  // list is empty.
  std::vector<nlohmann::json> npm_calls() {
    std::vector<nlohmann::json> calls;
    std::ifstream in(prefix / "fake-npm-calls.jsonl");
    for (std::string line; std::getline(in, line);)
      calls.push_back(nlohmann::json::parse(line));
    return calls;
  }

  // By default no programs are running. An empty optional means something else: the list couldn't
  // be had, which holds the update back.
  AgentUpdateOutcome update(HarnessId agent, std::string_view latest,
                            std::optional<std::vector<platform::RunningProgram>> processes =
                                std::vector<platform::RunningProgram>{}) {
    return update_agent(context, agent, latest, processes);
  }

  nlohmann::ordered_json state() { return read_agent_update_state(context.files, base::Clock::system(), log); }

  // Members are built in this order, and turns, updates and context are handed ones declared above
  // them. Keep temp first, so that the folder exists before the paths made from it and goes last.
  TempDir temp;
  std::filesystem::path prefix = temp / "npm-global";
  CaptureLogger log;
  NoAgentProcesses agent_processes;
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{base::Clock::system(), log, agent_processes, kept};
  AgentUpdates updates{turns, base::Clock::system(), log,
                       [] { return std::optional<std::vector<platform::RunningProgram>>(std::vector<platform::RunningProgram>{}); }};
  TestHooks hooks;
  RecordedEvents events;
  platform::ProgramContext programs = platform::ProgramContext::native(nullptr, base::Clock::system(), log);
  // The hooks are passed twice, once as the update's hooks and once as its analytics.
  AgentUpdateContext context{updates, hooks, hooks, events, programs, AgentUpdateFiles(temp / "home"),
                             base::Clock::system(), log};
};

TEST_F(AgentUpdateTest, NpmUpdateRunsRecordsAndAnnounces) {
  auto package = install_codex("0.172.0");
  EXPECT_EQ(update(HarnessId::Codex, "0.173.0"), AgentUpdateOutcome::done(true));

  auto calls = npm_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"install", "-g", "--prefix", prefix.string(),
                                              "--allow-scripts=@openai/codex", "@openai/codex@0.173.0"}));
  EXPECT_EQ(calls[0]["cache"], (temp / "home" / ".lumo" / "npm-cache").string());
  // The program's folder comes first, so the npm beside its Node.js is the one that runs (a
  // Python launcher may put its own folder before it).
  std::string path = calls[0]["path"];
  EXPECT_NE(path.find((prefix / "bin").string() + ":" + fake_npm_dir().string() + ":"), std::string::npos) << path;
  EXPECT_EQ(testing::read_text(package / "VERSION"), "0.173.0");

  auto record = state()["codex"];
  EXPECT_EQ(record["from"], "0.172.0");
  EXPECT_EQ(record["now"], "0.173.0");
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["how"], "npm");
  EXPECT_EQ(record["error"], nullptr);
  // The marker lasts only as long as the update; left behind, it would be taken for a cut-off one.
  EXPECT_FALSE(std::filesystem::exists(*context.files.marker_path(HarnessId::Codex)));
  std::string log_text = testing::read_text(*context.files.log_path(HarnessId::Codex));
  EXPECT_TRUE(log_text.starts_with("Lumo: automatic update of Codex from 0.172.0 to 0.173.0, at ")) << log_text;
  EXPECT_NE(log_text.find("Lumo: ended: exit code 0\r\n"), std::string::npos);

  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"lumo://agent-updated", R"({"harness":"codex","ok":true,"to":"0.173.0"})"}}));
  ASSERT_EQ(hooks.tracked.size(), 1u);
  EXPECT_EQ(hooks.tracked[0].first, "agent_update");
  auto props = hooks.tracked[0].second;
  EXPECT_EQ(props["outcome"], "done");
  EXPECT_EQ(props["from"], "0.172.0");
  // The duration differs from run to run, so only its type is checked.
  EXPECT_TRUE(props["ms"].is_number_unsigned());
  EXPECT_EQ(hooks.forgets, 1);
  EXPECT_EQ(hooks.rechecks, std::vector<HarnessId>{HarnessId::Codex});
  EXPECT_FALSE(updates.agent_update_running(HarnessId::Codex));
}

TEST_F(AgentUpdateTest, TheInstalledVersionDecidesNotTheExitCode) {
  install_codex("0.172.0");
  // The fake npm still installs here and only then reports failure. The program now says 0.173.0,
  // the version asked for, so the update counts as done and no error is kept.
  plan_npm({{"exit", 1}, {"stderr", "npm warn deprecated\n"}});
  EXPECT_EQ(update(HarnessId::Codex, "0.173.0"), AgentUpdateOutcome::done(true));
  EXPECT_EQ(state()["codex"]["error"], nullptr);

  // The reverse: npm reports success but installs nothing, so the version stays at 0.173.0 and the
  // update has failed. The error kept is the last line of npm's output, not the first.
  plan_npm({{"exit", 0}, {"install", false}, {"stdout", "changed 0 packages\nup to date, audited 1 package\n"}});
  EXPECT_EQ(update(HarnessId::Codex, "0.174.0"), AgentUpdateOutcome::done(false));
  auto record = state()["codex"];
  EXPECT_EQ(record["ok"], false);
  EXPECT_EQ(record["now"], "0.173.0");
  EXPECT_EQ(record["error"], "up to date, audited 1 package");
  EXPECT_EQ(hooks.tracked.back().second["outcome"], "failed");
  EXPECT_EQ(events.events().back().second, R"({"harness":"codex","ok":false,"to":"0.174.0"})");

  // A failed update to this version is not tried again within a day; a newer version is.
  EXPECT_EQ(update(HarnessId::Codex, "0.174.0"), AgentUpdateOutcome::skipped());
  // Still two calls: the skipped update never reached npm.
  EXPECT_EQ(npm_calls().size(), 2u);
  plan_npm(nlohmann::json::object());
  EXPECT_EQ(update(HarnessId::Codex, "0.174.1"), AgentUpdateOutcome::done(true));
  EXPECT_EQ(npm_calls().size(), 3u);
}

TEST_F(AgentUpdateTest, HoldOfAFailedUpdateLastsADay) {
  install_codex("0.172.0");
  // The update reads the system clock, so the ages of the records are counted back from the real
  // time.
  std::uint64_t now = base::Clock::system().now_unix_ms();
  struct Case {
    std::uint64_t age_ms;
    std::string to;
    bool runs;
  };
  // 23 hours are 82,800,000 ms, an hour short of a day. The failed 0.173.0 is still held then,
  // while 0.173.1 isn't bound by that record.
  const Case cases[] = {
      {23ull * 3'600'000, "0.173.0", false},
      {23ull * 3'600'000, "0.173.1", true},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so the result of the case before doesn't count.
    record_agent_update(context.files, HarnessId::Codex,
                        AgentUpdateRecord{"0.172.0", "0.173.0", std::nullopt, now - c.age_ms, false, "npm"},
                        base::Clock::system(), log);
    // Without an install Codex stays at 0.172.0, so every case still has something to update.
    plan_npm({{"install", false}});
    auto outcome = update(HarnessId::Codex, c.to);
    // Only the kind is compared, because an update that ran and failed is Done as well.
    EXPECT_EQ(outcome.kind == AgentUpdateOutcome::Kind::Done, c.runs) << c.to;
  }
  // A day and more later the same version is tried again.
  record_agent_update(context.files, HarnessId::Codex,
                      AgentUpdateRecord{"0.172.0", "0.173.0", std::nullopt, now - 25ull * 3'600'000, false, "npm"},
                      base::Clock::system(), log);
  EXPECT_EQ(update(HarnessId::Codex, "0.173.0").kind, AgentUpdateOutcome::Kind::Done);
}

TEST_F(AgentUpdateTest, NothingToDo) {
  install_codex("1.10.0");
  struct Case {
    std::string latest;
    std::string why;
  };
  // Versions compare number by number: 1.9.9 is older than 1.10.0 because 9 is less than 10,
  // though as text it would sort after it. Anything but three plain numbers is skipped.
  const Case cases[] = {
      {"1.9.9", "not older"}, {"1.10.0", "the same"}, {"1.11.0-beta", "not a plain triple"},
      {"1.11", "two parts"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(update(HarnessId::Codex, c.latest), AgentUpdateOutcome::skipped()) << c.why;
  EXPECT_EQ(update(HarnessId::Gemini, "9.9.9"), AgentUpdateOutcome::skipped());
  EXPECT_EQ(update(HarnessId::Pi, "9.9.9"), AgentUpdateOutcome::skipped()) << "not installed";
  // 1.11.0 is newer and well formed, so the folder that can't be written is the only reason left
  // to skip.
  hooks.in_place = false;
  EXPECT_EQ(update(HarnessId::Codex, "1.11.0"), AgentUpdateOutcome::skipped()) << "npm can't write there";
  // A skipped update leaves no trace: no npm call, no event and no state file.
  EXPECT_TRUE(npm_calls().empty());
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(std::filesystem::exists(*context.files.state_path()));
}

TEST_F(AgentUpdateTest, ARunningProgramOfTheInstallHoldsTheUpdateBack) {
  auto package = install_codex("0.172.0");
  // Node.js running the package's script, options first, letter case and separators aside.
  std::string script = (package / "bin" / "codex.js").string();
  // Node.js itself lies outside the install, so the match has to come from the script path in its
  // command line. The first program shows that unrelated ones are passed over.
  std::vector<platform::RunningProgram> running = {
      {"/usr/bin/other", 10, "other"},
      {"/usr/bin/node", 11, "/usr/bin/node --no-warnings " + script + " exec"}};
  EXPECT_EQ(update(HarnessId::Codex, "0.173.0", running),
            AgentUpdateOutcome::busy_with(AgentUpdateBusy::agent("/usr/bin/node")));
  EXPECT_EQ(log.lines().back(), "[lumo] codex: not updated now \u2014 /usr/bin/node (pid 11) runs from its install");
  // Started with a relative script path it is not the install's.
  running[1].command_line = "node bin/codex.js";
  EXPECT_EQ(update(HarnessId::Codex, "0.173.0", running), AgentUpdateOutcome::done(true));

  // Without a list nobody can tell whether the install is in use, so the update waits, and the
  // reason takes the place of the program's name.
  EXPECT_EQ(update(HarnessId::Codex, "0.174.0", std::nullopt),
            AgentUpdateOutcome::busy_with(AgentUpdateBusy::agent("Lumo couldn't list the running programs")));
}

TEST_F(AgentUpdateTest, ClaudeNativeInstaller) {
  auto program = temp / "home" / ".local" / "bin" / "claude";
  // Called with install and a version, the script notes the version in claude.log beside itself,
  // which shows the arguments the update passed.
  testing::make_executable(program, "#!/bin/sh\n[ \"$1\" = install ] && echo \"installed $2\" > \"$0.log\"\nexit 0\n");
  hooks.programs[HarnessId::Claude] = program;
  hooks.fixed_versions[HarnessId::Claude] = "2.1.5 (Claude Code)";

  // In use: busy even though it is up to date.
  std::vector<platform::RunningProgram> running = {{program.string(), 42, ""}};
  EXPECT_EQ(update(HarnessId::Claude, "2.1.5", running),
            AgentUpdateOutcome::busy_with(AgentUpdateBusy::agent(program.string())));

  hooks.fixed_versions[HarnessId::Claude] = "2.1.4 (Claude Code)";
  // The command succeeds, but the fixed version still says 2.1.4 afterwards, so the update is
  // reported as failed.
  EXPECT_EQ(update(HarnessId::Claude, "2.1.5"), AgentUpdateOutcome::done(false));
  EXPECT_EQ(testing::read_text(program.string() + ".log"), "installed 2.1.5\n");
  EXPECT_EQ(state()["claude"]["how"], "native");
  // One call, from the update that ran, although it failed; the busy one made none.
  EXPECT_EQ(hooks.forgets, 1);
}

TEST_F(AgentUpdateTest, ACommandThatDoesNotStartLeavesNoRecord) {
  auto program = temp / "home" / ".local" / "bin" / "claude";
  testing::make_executable(program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_read);  // can't be run
  hooks.programs[HarnessId::Claude] = program;
  // The program can't be run to ask its version, so the version has to be given.
  hooks.fixed_versions[HarnessId::Claude] = "2.1.4";
  // Skipped, not failed: nothing ran, so no record is written that would hold 2.1.5 back for a
  // day. Only the log file tells of the attempt.
  EXPECT_EQ(update(HarnessId::Claude, "2.1.5"), AgentUpdateOutcome::skipped());
  EXPECT_TRUE(log.lines().back().starts_with("[lumo] claude: the update didn't start (")) << log.lines().back();
  EXPECT_FALSE(std::filesystem::exists(*context.files.state_path()));
  EXPECT_FALSE(std::filesystem::exists(*context.files.marker_path(HarnessId::Claude)));
  EXPECT_NE(testing::read_text(*context.files.log_path(HarnessId::Claude)).find("Lumo: ended: didn't start: "),
            std::string::npos);
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(updates.agent_update_running(HarnessId::Claude));
}

TEST_F(AgentUpdateTest, AChatTurnHoldsEveryUpdateBack) {
  install_codex("0.172.0");
  {
    // The lock lives only in this block, so it is released before the update looks at the turns.
    auto held = turns.lock();
    (void)turns.put(held, "chat", turns.new_running_turn());
  }
  // No program of Codex is running; the chat turn alone is enough to hold its update back.
  EXPECT_EQ(update(HarnessId::Codex, "0.173.0"), AgentUpdateOutcome::busy_with(AgentUpdateBusy::chat()));
  EXPECT_EQ(log.lines().back(), "[lumo] codex: not updated now \u2014 Chat");
  EXPECT_TRUE(npm_calls().empty());
}

}  // namespace
}  // namespace lumo::harness
