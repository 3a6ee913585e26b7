/*
 * These tests cover small helpers around agent updates: reading an agent's entry from a version
 * answer, telling bare npm error lines from useful ones, and bringing program paths into a form
 * that can be compared. One more test covers the filter for board entries. The helpers are called
 * directly, and only the path test touches the disk.
 */
#include "harness/updates/AgentUpdateHelpers.h"

#include "harness/BoardAndStartFilters.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using records::HarnessId;
using Json = nlohmann::ordered_json;

TEST(AgentUpdateHelpers, LatestVersionEntryOfAnAgent) {
  // Badly typed parts are tolerated in steps: the number 3 inside "ok" is skipped, an "ok" that is
  // no list counts as empty, but a version that is no string drops the agent's whole entry.
  const Json answer = Json::parse(R"({"agents":{
      "codex":{"version":"0.50.0","ok":["0.49.0",3,"0.48.1"]},
      "claude":{"version":"2.1.0"},
      "pi":{"version":1},
      "opencode":{"version":"1.0","ok":"all"}}})");
  EXPECT_EQ(latest_agent_version_entry(answer, HarnessId::Codex),
            (LatestVersionEntry{"0.50.0", HarnessId::Codex, {"0.49.0", "0.48.1"}}));
  EXPECT_EQ(latest_agent_version_entry(answer, HarnessId::Claude), (LatestVersionEntry{"2.1.0", HarnessId::Claude, {}}));
  EXPECT_EQ(latest_agent_version_entry(answer, HarnessId::OpenCode),
            (LatestVersionEntry{"1.0", HarnessId::OpenCode, {}}));
  EXPECT_EQ(latest_agent_version_entry(answer, HarnessId::Pi), std::nullopt);
  EXPECT_EQ(latest_agent_version_entry(answer, HarnessId::Gemini), std::nullopt);
  EXPECT_EQ(latest_agent_version_entry(Json::parse(R"({"agents":[]})"), HarnessId::Codex), std::nullopt);
}

TEST(AgentUpdateHelpers, BareNpmErrorLines) {
  // Letter case is ignored, but the whole line has to match. A code after the words, or a second
  // space between them, makes it a line worth keeping, and so does an empty line.
  for (std::string_view bare : {"npm ERR!", "npm error", "NPM Error", "npm err!"})
    EXPECT_FALSE(not_bare_npm_error(bare)) << bare;
  for (std::string_view line : {"npm ERR! code EACCES", "npm error 404", "npm  error", "", "EACCES"})
    EXPECT_TRUE(not_bare_npm_error(line)) << line;
}

TEST(AgentUpdateHelpers, ComparableProgramPaths) {
  lumo::testing::TempDir dir;
  std::filesystem::create_directories(dir / "Bin" / "real");
  lumo::testing::write_text(dir / "Bin" / "real" / "Claude", "x");
  std::filesystem::create_symlink(dir / "Bin" / "real", dir / "link");
  // The expected root is resolved first, as the temporary folder may itself lie behind a link, and
  // then lowered for ASCII letters.
  std::string lowered_root;
  for (char c : std::filesystem::canonical(dir.path()).string())
    lowered_root.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  EXPECT_EQ(comparable_program_path(dir / "link" / "Claude"), lowered_root + "/bin/real/claude");
  // Several trailing slashes shrink to one but don't vanish, so the folder written with a slash
  // keeps a form of its own.
  EXPECT_EQ(comparable_program_path((dir / "link").string() + "//"), lowered_root + "/bin/real/");
  EXPECT_EQ(comparable_program_path(dir / "missing"), std::nullopt);
}

TEST(BoardAndStartFilters, BoardEntriesKeptOrLeftOut) {
  struct Case {
    std::set<std::string> left_out;
    BoardEntry entry;
    bool kept;
  };
  // The last row shows that 0 counts as a present number; only a missing one leaves the entry out.
  // Either flag or a listed id is enough to drop it.
  const Case cases[] = {
      {{}, {5, "a", false, false}, true},
      {{}, {std::nullopt, "a", false, false}, false},
      {{}, {5, "a", true, false}, false},
      {{}, {5, "a", false, true}, false},
      {{"a"}, {5, "a", false, false}, false},
      {{"b"}, {5, "a", false, false}, true},
      {{"b"}, {0, "a", false, false}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(board_entry_kept(c.left_out, c.entry), c.kept) << c.entry.id;
}

}  // namespace
}  // namespace lumo::harness
