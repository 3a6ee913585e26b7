// The agent skill's text, its folders in projects and the user's home, and the start-up install
// of the helper tools folder.
#include "harness/registry/AgentSkill.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Text.h"
#include "harness/registry/AgentFilesInstall.h"
#include "harness/registry/HelperTools.h"
#include "platform/FileAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace lumo::harness {
namespace {

namespace fs = std::filesystem;
using platform::PathStyle;
using testing::CaptureLogger;
using testing::FakeClock;
using testing::TempDir;

// A fixture file, with the folders above it.
void put_skill_fixture(const fs::path& path, std::string_view text) {
  // Folders that already exist are no error, so several fixtures can go into the same folder.
  fs::create_directories(path.parent_path());
  testing::write_text(path, text);
}

// Matches a whole line, not a part of one. A command with anything extra before or after it, even
// a trailing carriage return, doesn't count as found.
bool has_line(std::string_view text, std::string_view line) {
  for (std::string_view each : base::split(text, '\n'))
    if (each == line) return true;
  return false;
}

// The commands in the skill must name the installed copies by full path, in a form a shell reads
// as one word.
TEST(AgentSkillTest, TheSkillTextPointsAtTheToolCopies) {
  // For a Windows home the backslashes become slashes and the quote opens after the drive:
  // C:\Users\dev gives C:/"Users/dev/.lumo/...". A POSIX shell joins the bare and the quoted part
  // into a single argument.
  const std::string text = windows_skill_text("C:\\Users\\dev", PathStyle::Windows);
  // The front matter has to start at the first character, so nothing may be put before it.
  EXPECT_TRUE(text.starts_with("---\nname: lumo-agent\ndescription: How to work in a Lumo voice session."));
  // No command may be left in the form that runs a script through python3 from the home folder.
  EXPECT_EQ(text.find("python3 ~/.lumo/skill/lumo/"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n"));
  EXPECT_TRUE(has_line(text,
                       "C:/\"Users/dev/.lumo/skill/lumo/lumo_tasks.exe\" plan \"Read the code\" \"Fix the bug\" "
                       "\"Run the tests\""));
  // The JSON is piped in within single quotes, so its double quotes reach the helper unchanged.
  EXPECT_TRUE(has_line(text,
                       "echo '{\"questions\":[{\"header\":\"Database\",\"question\":\"Which "
                       "database?\",\"options\":[{\"label\":\"SQLite\"},{\"label\":\"Postgres\"}]}]}' | "
                       "C:/\"Users/dev/.lumo/skill/lumo/lumo_ask.exe\""));
  EXPECT_TRUE(has_line(text,
                       "C:/\"Users/dev/.lumo/skill/lumo/lumo_handoff.exe\" <chain-id> done 'what you did, where "
                       "things are, what the next step must know'"));
  EXPECT_TRUE(has_line(text, "C:/\"Users/dev/.lumo/skill/lumo/lumo_report.exe\" progress \"40 of 120 files done\""));
  EXPECT_NE(text.find("waits for the answer. The JSON goes in on stdin"), std::string::npos);
  EXPECT_NE(text.find("In an ask mode Lumo lets a script call go without a permission card only when"),
            std::string::npos);
  EXPECT_NE(text.find("The note is one single-quoted argument."), std::string::npos);

  // Here the copies have no extension and the home is a POSIX path.
  const std::string here = windows_skill_text("/home/dev", PathStyle::Posix);
  // A POSIX path has no drive to leave outside, so the quotes enclose all of it, and the name has
  // no .exe.
  EXPECT_TRUE(has_line(here, "\"/home/dev/.lumo/skill/lumo/lumo_screenshot\""));
}

TEST(AgentSkillTest, TheHelperScriptsAreBuiltIn) {
  for (std::string_view name : kAgentHelperFiles) {
    // The list of helper files also holds the skill text, which is no script and has no built-in
    // script text.
    if (name == "SKILL.md") continue;
    EXPECT_TRUE(helper_script_text(name).starts_with("#!/usr/bin/env python3\n")) << name;
    // A carriage return at the end of the first line would become part of the interpreter's name
    // on POSIX systems, and the script wouldn't start.
    EXPECT_EQ(helper_script_text(name).find('\r'), std::string_view::npos) << name;
  }
  EXPECT_EQ(helper_script_text("SKILL.md"), "");
  // An unknown name gives an empty text, not an error.
  EXPECT_EQ(helper_script_text("other.py"), "");
}

// Runs a shell command and returns the raw status of pclose: 0 for success, -1 when the pipe
// couldn't be opened. Other values are wait statuses, not plain exit codes. Only standard output
// is collected.
int run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  std::size_t got = 0;
  // The output is read to its end even when nobody wants it, so that the command can't block on a
  // full pipe while pclose waits for it.
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (output) output->append(buffer, got);
  return ::pclose(pipe);
}

// The return value means that an existing skill was rewritten; a first install writes files and
// still returns false.
TEST(AgentSkillTest, AProjectGetsTheSkillOnceAndARefreshIsReported) {
  TempDir project;
  FakeClock clock;
  CaptureLogger log;
  // The folder has to be a repository for the git status check further down.
  ASSERT_EQ(run("git -C '" + project.path().string() + "' init -q"), 0);
  // An outdated skill folder of Lumo's own goes; one with other files stays.
  put_skill_fixture(project / ".claude/skills/lumo/SKILL.md", "see ~/.lumo/skill/lumo/ for scripts");
  put_skill_fixture(project / ".claude/skills/lumo/lumo_ask.py", "old");
  put_skill_fixture(project / ".agents/skills/lumo/SKILL.md", "see ~/.lumo/skill/lumo/");
  // This one file, which isn't Lumo's, is what keeps the whole old folder in place.
  put_skill_fixture(project / ".agents/skills/lumo/mine.txt", "the user's");

  EXPECT_FALSE(install_project_skill(project.path().string(), "/home/dev", clock, log));
  const std::string skill = windows_skill_text("/home/dev");
  for (std::string_view sub : {".claude/skills/lumo-agent", ".agents/skills/lumo-agent"}) {
    EXPECT_EQ(testing::read_text(project / sub / "SKILL.md"), skill);
    // The pattern matches every file in the folder, the .gitignore itself included, so the user's
    // repository shows no trace of the skill.
    EXPECT_EQ(testing::read_text(project / sub / ".gitignore"), "*\n");
  }
  EXPECT_FALSE(fs::exists(project / ".claude/skills/lumo"));
  EXPECT_TRUE(fs::exists(project / ".agents/skills/lumo/mine.txt"));

  std::string status;
  // Without --untracked-files=all git would fold untracked content into a line such as ".agents/",
  // and the search for the skill's name below would pass without proving anything.
  ASSERT_EQ(run("git -C '" + project.path().string() + "' status --porcelain --untracked-files=all", &status), 0);
  EXPECT_EQ(status.find("lumo-agent"), std::string::npos) << status;

  EXPECT_FALSE(install_project_skill(project.path().string(), "/home/dev", clock, log));
  put_skill_fixture(project / ".agents/skills/lumo-agent/SKILL.md", "an older skill");
  // One outdated folder of the two is enough to report a refresh.
  EXPECT_TRUE(install_project_skill(project.path().string(), "/home/dev", clock, log));
  // The home moved: the commands carry it, so the skill is rewritten.
  EXPECT_TRUE(install_project_skill(project.path().string(), "/home/other", clock, log));
  // A project path of blanks alone installs nothing and reports no refresh.
  EXPECT_FALSE(install_project_skill("  ", "/home/dev", clock, log));
}

// Repeats the install over one home with changing setups, so each step depends on the files the
// earlier ones left.
TEST(AgentSkillTest, TheStartUpInstallWritesTheToolsFolderAndTheUserSkills) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  HelperTrust trust(clock);
  const fs::path home = dir / "home";
  fs::create_directories(home);
  // Stands in for the application; its text is compared later to tell which program was copied.
  testing::make_executable(dir / "app/lumo", "#!/bin/sh\n");
  AgentFilesSetup setup{home, dir / "app/lumo"};

  install_agent_files(setup, trust, clock, log);
  const fs::path folder = home / ".lumo/skill/lumo";
  const std::string skill = windows_skill_text(home.string());
  EXPECT_EQ(testing::read_text(folder / "SKILL.md"), skill);
  EXPECT_EQ(testing::read_text(folder / "lumo_tasks.py"), helper_script_text("lumo_tasks.py"));
  // With no lumo-helper beside the application, the helper programs are copies of the application.
  EXPECT_EQ(testing::read_text(folder / "lumo_permit"), "#!/bin/sh\n");
  EXPECT_EQ(testing::read_text(home / ".claude/skills/lumo-agent/SKILL.md"), skill);
  EXPECT_EQ(testing::read_text(home / ".agents/skills/lumo-agent/SKILL.md"), skill);
  // Unlike the skill in a project, the one in the user's home gets no .gitignore.
  EXPECT_FALSE(fs::exists(home / ".claude/skills/lumo-agent/.gitignore"));
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(
                               "[lumo] no lumo-helper beside " + (dir / "app/lumo").string() +
                                   ": the skill's scripts are copies of Lumo itself",
                               "[lumo] skill helpers placed in " + folder.string()));

  // The next start finds everything current.
  testing::make_executable(dir / "app/lumo-helper", "#!/bin/sh\necho helper\n");
  // A lumo-helper now lies beside the application, so the programs are replaced and the placement
  // is logged again.
  install_agent_files(setup, trust, clock, log);
  EXPECT_EQ(log.lines().back(), "[lumo] skill helpers placed in " + folder.string());
  const std::size_t lines = log.lines().size();
  install_agent_files(setup, trust, clock, log);
  // Nothing changed since the last install, so this one adds no log line.
  EXPECT_EQ(log.lines().size(), lines);
  EXPECT_EQ(testing::read_text(folder / "lumo_ask"), "#!/bin/sh\necho helper\n");

  // Without an application path only the text files and the user skills are written.
  CaptureLogger quiet;
  install_agent_files({home, std::nullopt}, trust, clock, quiet);
  EXPECT_THAT(quiet.lines(), ::testing::ElementsAre("[lumo] skill helpers: no executable to copy"));
  CaptureLogger none;
  // Without a home there is nowhere to write, and the install ends without logging.
  install_agent_files({std::nullopt, dir / "app/lumo"}, trust, clock, none);
  EXPECT_TRUE(none.lines().empty());
}

}  // namespace
}  // namespace lumo::harness
