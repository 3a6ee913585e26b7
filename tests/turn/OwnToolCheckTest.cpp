#include "turn/OwnToolCheck.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {
namespace {

using Json = nlohmann::ordered_json;

// Lets through the calls it is told to, and keeps what it was asked.
class ListedCalls final : public OwnToolCheck {
 public:
  bool is_own_tool_call(const harness::HelperToolCall& call) override {
    asked.push_back(call.kind + ":" + (call.command ? *call.command : call.locations.at(0)));
    return asked.back() == "execute:lumo-helper ask" || asked.back() == "read:/h/SKILL.md";
  }
  std::vector<std::string> asked;
};

TEST(OwnToolCheckTest, OnlyShellCommandsAndReadsAreAskedAbout) {
  struct Case {
    std::string tool;
    Json input;
    bool own;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"Bash", {{"command", "lumo-helper ask"}}, true, {"execute:lumo-helper ask"}},
      {"PowerShell", {{"command", "lumo-helper ask"}}, true, {"execute:lumo-helper ask"}},
      {"Bash", {{"command", "lumo-helper ask; rm x"}}, false, {"execute:lumo-helper ask; rm x"}},
      {"Read", {{"file_path", "/h/SKILL.md"}}, true, {"read:/h/SKILL.md"}},
      // Other tools and inputs without their text are never the helper's, and nothing is asked.
      {"Write", {{"file_path", "/h/SKILL.md"}}, false, {}},
      {"Bash", {{"command", 3}}, false, {}},
      {"bash", {{"command", "lumo-helper ask"}}, false, {}},
      {"Read", Json::object(), false, {}},
  };
  for (const Case& c : cases) {
    ListedCalls own;
    EXPECT_EQ(is_own_helper_request(own, c.tool, c.input), c.own) << c.tool << " " << c.input.dump();
    EXPECT_EQ(own.asked, c.asked) << c.tool << " " << c.input.dump();
  }
}

}  // namespace
}  // namespace lumo::turn
