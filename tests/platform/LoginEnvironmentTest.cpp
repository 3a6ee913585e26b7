#include "platform/LoginEnvironment.h"

#include "FakeClock.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::FakeClock;
using lumo::testing::TempDir;
using lumo::testing::write_text;

EnvLookupFn lookup_in(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LoginEnvironmentTest, WindowsReferencesExpandThroughTheStoredVariables) {
  EnvLookupFn process =
      lookup_in({{"APPDATA", R"(C:\Users\u\AppData\Roaming)"}, {"SystemRoot", R"(C:\Windows)"}});
  EnvLookupFn stored = lookup_in({{"TOOLS", R"(%SystemRoot%\tools)"}, {"c", "C"}, {"APPDATA", "never used"}});
  struct Case {
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {R"(%APPDATA%\npm)", R"(C:\Users\u\AppData\Roaming\npm)"},
      {R"(%TOOLS%\bin)", R"(C:\Windows\tools\bin)"},
      {R"(%NOWHERE%\bin)", R"(%NOWHERE%\bin)"},
      {"100%% sure", "100%% sure"},
      {"%a;b%c%", "%a;bC"},
      {"50% off", "50% off"},
      {"%", "%"},
      {R"(C:\plain)", R"(C:\plain)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_env_references(c.text, process, stored), c.expanded) << c.text;
  EXPECT_EQ(expand_env_strings("%APPDATA%%SystemRoot%", process), R"(C:\Users\u\AppData\RoamingC:\Windows)");
}

TEST(LoginEnvironmentTest, ReadsTheSystemFileThenTheUserFiles) {
  TempDir dir;
  write_text(
      dir / "environment",
      "# system\nPATH=\"/usr/local/bin:/usr/bin\"\nexport EDITOR=vi\nLANG='C.UTF-8'\nnot an assignment\n"
      "1BAD=x\n");
  std::filesystem::create_directories(dir / "environment.d");
  write_text(dir / "environment.d" / "20-tools.conf",
             "PATH=$HOME_TOOLS/bin:${PATH}\nGREETING=\"hello \\\"you\\\" \\$HOME\"\nLITERAL='$PATH'\n");
  write_text(dir / "environment.d" / "10-base.conf",
             "HOME_TOOLS=/home/u/tools\nEMPTY=\nFALLBACK=${EMPTY:-used}\n"
             "ALT=${HOME_TOOLS:+set}\n");
  write_text(dir / "environment.d" / "ignored.txt", "PATH=/ignored\n");
  FakeClock clock;
  LoginEnvironment login(dir / "environment", dir / "environment.d", clock);
  EnvMap vars = login.variables();
  EXPECT_EQ(vars["PATH"], "/home/u/tools/bin:/usr/local/bin:/usr/bin");
  EXPECT_EQ(vars["EDITOR"], "vi");
  EXPECT_EQ(vars["LANG"], "C.UTF-8");
  EXPECT_EQ(vars["GREETING"], "hello \"you\" $HOME");
  EXPECT_EQ(vars["LITERAL"], "$PATH");
  EXPECT_EQ(vars["FALLBACK"], "used");
  EXPECT_EQ(vars["ALT"], "set");
  EXPECT_FALSE(vars.contains("1BAD"));
  EXPECT_EQ(login.registry_path_var(), "/home/u/tools/bin:/usr/local/bin:/usr/bin");
}

TEST(LoginEnvironmentTest, NoSearchPathWithoutFolders) {
  TempDir dir;
  FakeClock clock;
  EXPECT_EQ(LoginEnvironment(dir / "missing", dir / "missing.d", clock).registry_path_var(), std::nullopt);
  write_text(dir / "environment", "PATH=::\n");
  EXPECT_EQ(LoginEnvironment(dir / "environment", {}, clock).registry_path_var(), std::nullopt);
  EXPECT_EQ(LoginEnvironment::of_user(dir.path(), EnvVars::of({}), clock).variables(),
            LoginEnvironment("/etc/environment", dir / ".config" / "environment.d", clock).variables());
}

}  // namespace
}  // namespace lumo::platform
