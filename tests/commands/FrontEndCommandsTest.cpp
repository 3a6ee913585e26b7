// The front end calls only commands the core serves: every name in the front end's command table
// (ui/src/lib/bridge/commands.ts) is either one of the shell's own operations the window
// capability grants ("plugin:..."), or a command that add_all_commands registers, or one of the
// few below that the front end already lists while the core does not serve them yet.
#include "CommandFixture.h"
#include "TempDir.h"
#include "commands/AllCommands.h"
#include "config/Capability.h"
#include "config/WindowCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::commands {
namespace {

// Listed by the front end, not served by the core yet, each with the part of the core that brings
// it. A name leaves this table when its command is registered: the test fails until it does.
const std::map<std::string_view, std::string_view> kNotServedYet = {};

// The member names of `export interface Commands { ... }`: the lines indented by exactly two
// spaces inside it (the file is kept in Prettier's form), each up to its ":", or the text inside
// its quotes when quoted ('plugin:app|name').
std::vector<std::string> front_end_commands(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!inside) {
      inside = line == "export interface Commands {";
      continue;
    }
    if (line == "}") break;
    if (!line.starts_with("  ") || line.size() < 3) continue;
    std::string_view member = std::string_view(line).substr(2);
    // Deeper lines, comments and the closing "};" of a member's type are no members.
    const char first = member.front();
    if (!(first == '\'' || first == '_' || std::isalpha(static_cast<unsigned char>(first)))) continue;
    if (member.starts_with('\''))
      names.emplace_back(member.substr(1, member.find('\'', 1) - 1));
    else
      names.emplace_back(member.substr(0, member.find(':')));
  }
  return names;
}

class FrontEndCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_all_commands(*registry);
  }

  bool served(std::string_view name) const {
    if (name.starts_with("plugin:")) {
      auto granted = config::capability_operations();
      return std::ranges::find(granted, name) != granted.end();
    }
    return registry->contains(name);
  }
};

TEST_F(FrontEndCommandsTest, FrontEndCallsOnlyWhatTheCoreServes) {
  const std::string text = testing::read_text(LUMO_FRONT_END_COMMANDS);
  ASSERT_FALSE(text.empty()) << "can't read " << LUMO_FRONT_END_COMMANDS;
  std::vector<std::string> names = front_end_commands(text);
  // The reading found the table: a command and a shell operation the front end has always called.
  ASSERT_NE(std::ranges::find(names, "js_log"), names.end()) << ::testing::PrintToString(names);
  ASSERT_NE(std::ranges::find(names, "plugin:app|name"), names.end()) << ::testing::PrintToString(names);

  for (const std::string& name : names) {
    auto waiting = kNotServedYet.find(name);
    if (waiting == kNotServedYet.end())
      EXPECT_TRUE(served(name)) << "the front end calls " << name << ", which the core does not serve";
    else
      EXPECT_FALSE(served(name)) << name << " is served now: take it out of kNotServedYet";
  }
  for (const auto& [name, reason] : kNotServedYet)
    EXPECT_NE(std::ranges::find(names, name), names.end())
        << name << " is no longer in the front end's table: take it out of kNotServedYet";
}

// Each window calls only the commands of its list (config/WindowCommands): every command of the
// front end's table belongs to some window, and every listed name is a command the core serves.
TEST_F(FrontEndCommandsTest, EveryFrontEndCommandBelongsToAWindowAndEveryListedOneIsServed) {
  const std::string text = testing::read_text(LUMO_FRONT_END_COMMANDS);
  ASSERT_FALSE(text.empty()) << "can't read " << LUMO_FRONT_END_COMMANDS;
  for (const std::string& name : front_end_commands(text)) {
    if (name.starts_with("plugin:")) continue;  // the capability's, not the lists'
    bool anywhere =
        std::ranges::any_of(config::kWindowCommandLists, [&](const config::WindowCommandList& window) {
          return config::window_allows_command(window.label, name);
        });
    EXPECT_TRUE(anywhere) << name << " is in the front end's table but in no window's list";
  }
  std::vector<std::string_view> listed(config::kEveryWindowCommands.begin(),
                                       config::kEveryWindowCommands.end());
  for (const config::WindowCommandList& window : config::kWindowCommandLists) {
    listed.insert(listed.end(), window.commands.begin(), window.commands.end());
    // A list holds each name once and leaves out what every page may call.
    for (std::string_view name : window.commands) {
      EXPECT_EQ(std::ranges::count(window.commands, name), 1)
          << window.label << " lists " << name << " twice";
      EXPECT_FALSE(std::ranges::count(config::kEveryWindowCommands, name))
          << window.label << " lists " << name << ", which every window may call";
    }
  }
  for (std::string_view name : listed)
    EXPECT_TRUE(registry->contains(name)) << name << " is listed but not served";
}

}  // namespace
}  // namespace lumo::commands
