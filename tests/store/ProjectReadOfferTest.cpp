// What makes a folder a project worth a first read, and which files count as an agent's
// instruction file there.
#include "store/ProjectReadOffer.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace lumo::store {
namespace {

namespace fs = std::filesystem;
using records::HarnessId;

void put_entry(const fs::path& folder, const std::string& entry) {
  // A trailing slash asks for a folder, anything else for a small file.
  if (entry.ends_with('/')) {
    fs::create_directories(folder / entry);
    return;
  }
  // A file such as .claude/CLAUDE.md needs its folder first, since writing a file does not create
  // one.
  fs::create_directories((folder / entry).parent_path());
  testing::write_text(folder / entry, "x");
}

TEST(ProjectReadOfferTest, ProjectFilesIgnoreTheToolsOwnEntries) {
  struct Case {
    std::vector<std::string> entries;
    bool project;
  };
  // Names are matched whole: .git/ alone does not make a project, while .gitignore and .github/
  // do. One entry outside the ignored ones is enough, as src/ shows beside three that are ignored.
  const std::vector<Case> cases = {
      {{}, false},
      {{".git/", ".claude/", ".DS_Store"}, false},
      {{".git/", ".agents/", ".claude/", ".DS_Store", ".lumo-uploads/"}, false},
      {{".git/", ".claude/", ".DS_Store", "src/"}, true},
      {{".git/", "README.md"}, true},
      {{".gitignore"}, true},
      {{".github/"}, true},
  };
  for (const Case& c : cases) {
    // A new folder for each case, or the entries of one would count for the next.
    testing::TempDir dir;
    for (const std::string& entry : c.entries) put_entry(dir.path(), entry);
    EXPECT_EQ(has_project_files(dir.path()), c.project) << ::testing::PrintToString(c.entries);
  }
  testing::TempDir dir;
  // A folder that does not exist gives false, as an empty one does.
  EXPECT_FALSE(has_project_files(dir.path() / "missing"));
}

TEST(ProjectReadOfferTest, InstructionFilesPerAgent) {
  struct Case {
    std::string file;
    HarnessId agent;
    bool found;
  };
  // Claude and Gemini have a file name of their own and do not take AGENTS.md, which serves the
  // other four. Only Claude's file is also found in a subfolder: .agents/AGENTS.md does not count
  // for Codex.
  const std::vector<Case> cases = {
      {"CLAUDE.md", HarnessId::Claude, true},
      {".claude/CLAUDE.md", HarnessId::Claude, true},
      {"AGENTS.md", HarnessId::Claude, false},
      {"GEMINI.md", HarnessId::Gemini, true},
      {"AGENTS.md", HarnessId::Gemini, false},
      {".claude/CLAUDE.md", HarnessId::Gemini, false},
      {"AGENTS.md", HarnessId::Codex, true},
      {"AGENTS.md", HarnessId::OpenCode, true},
      {"AGENTS.md", HarnessId::Cursor, true},
      {"AGENTS.md", HarnessId::Pi, true},
      {"CLAUDE.md", HarnessId::Pi, false},
      {".agents/AGENTS.md", HarnessId::Codex, false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    put_entry(dir.path(), c.file);
    EXPECT_EQ(instruction_files(dir.path(), c.agent), c.found)
        << c.file << " for " << records::harness_id_text(c.agent);
  }
}

}  // namespace
}  // namespace lumo::store
