// The small pure steps the platform performs for other subsystems.
#include "platform/DroppedSpeech.h"
#include "platform/PathText.h"
#include "platform/ProcessElevation.h"
#include "platform/TerminalCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumo::platform {
namespace {

TEST(SmallStepsTest, LexicalPathForms) {
  struct Case {
    std::string_view path;
    std::string_view form;
  };
  // Only the text is worked on. Slashes become backslashes, "." goes and ".." removes the part
  // before it, but a leading ".." has nothing to remove and stays. "C:rel" keeps its missing
  // backslash, since it is relative to the drive's current folder.
  const Case cases[] = {
      {"C:/work/./app/../bin", R"(C:\work\bin)"},
      {R"(C:\work\bin\)", R"(C:\work\bin)"},
      {"a/b/../../c", "c"},
      {"../x/./y", R"(..\x\y)"},
      {R"(\\server\share\a\..\b)", R"(\\server\share\b)"},
      {"/usr//lib/.", R"(\usr\lib)"},
      {"C:rel/./x", "C:rel\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexical_path_form(c.path), c.form) << c.path;
}

TEST(SmallStepsTest, FindingAPathInAList) {
  const std::vector<std::string> list = {R"(C:\tools)", R"(C:\work\bin)", "C:/work/bin"};
  // The last two entries have the same form; the first one wins and is returned as the list spells
  // it.
  EXPECT_EQ(find_path_in_list(list, "C:/work/./app/../bin"), R"(C:\work\bin)");
  EXPECT_EQ(find_path_in_list(list, R"(C:\Work\bin)"), std::nullopt);  // letter case counts
  EXPECT_EQ(find_path_in_list({}, "C:/x"), std::nullopt);
}

TEST(SmallStepsTest, TheCommandATerminalRuns) {
  struct Case {
    std::string_view line;
    std::optional<std::string_view> marker;
    std::optional<std::string> command;
  };
  // The marker has to open the line and be followed by "-- " with its space. The command is
  // trimmed, and a blank one counts as none.
  const Case cases[] = {
      {"@lumo-7f3a-- npm run dev  ", "@lumo-7f3a", "npm run dev"},
      {"@lumo-7f3a--    ", "@lumo-7f3a", std::nullopt},
      {"@lumo-7f3a--npm run dev", "@lumo-7f3a", std::nullopt},
      {"$ @lumo-7f3a-- npm run dev", "@lumo-7f3a", std::nullopt},
      {"@lumo-7f3a-- npm run dev", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_command_name(c.line, c.marker), c.command) << c.line;
}

TEST(SmallStepsTest, KindsOfDroppedSpeech) {
  EXPECT_EQ(dropped_speech_kind(RelayKind::Reply), "Reply");
  EXPECT_EQ(dropped_speech_kind(RelayKind::Ask), "Ask");
  EXPECT_EQ(dropped_speech_kind(RelayKind::Report), "Report");
}

TEST(SmallStepsTest, ElevatedMeansRunningAsRoot) {
  // Computed from the effective user, so the test holds whether or not it runs as root.
  EXPECT_EQ(process_is_elevated(), ::geteuid() == 0);
}

}  // namespace
}  // namespace lumo::platform
