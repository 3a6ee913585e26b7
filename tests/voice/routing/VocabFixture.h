// A small real project for the vocabulary tests: a git repository (or a plain folder) with files
// of several languages whose names people say aloud.
#pragma once

#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "voice/routing/ProjectVocabulary.h"
#include "workspace/GitRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumo::voice::routing::testing {

namespace fs = std::filesystem;

inline void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  lumo::testing::write_text(path, std::string(text));
}

// Writes the project's files into `folder`.
inline void write_small_project(const fs::path& folder) {
  put(folder / "count.py", "import sys\n\ndef count_words(text):\n    return len(text.split())\n\nclass Counter:\n    pass\n");
  put(folder / "src/api/user-store.ts",
      "export class UserStore {}\n\nexport async function getUserHandler(id) {\n  return id;\n}\n");
  put(folder / "src/main.rs", "pub(crate) async fn run() {}\npub static MAX_SIZE: usize = 1;\n");
  put(folder / "util/names.go", "package util\n\nfunc Item2Name() string { return \"\" }\n");
  put(folder / "app.config.ts", "export const loadConfig = () => 1;\n");
  put(folder / "README.md", "# Counter\n");
  put(folder / "docs/Makefile", "all:\n\techo hi\n");
}

struct VocabRig {
  lumo::testing::TempDir dir;
  lumo::testing::CaptureLogger log;
  workspace::GitRunner git{base::Clock::system(), log};
  ProjectVocabulary vocabulary{{git, base::Clock::system(), log}};
  // The project as a git repository with its files added.
  std::string repo() {
    const fs::path folder = fs::canonical(dir.path()) / "repo";
    if (!fs::exists(folder)) {
      write_small_project(folder);
      EXPECT_TRUE(git.run_git(folder, {"init", "-q"}).has_value());
      EXPECT_TRUE(git.run_git(folder, {"add", "-A"}).has_value());
    }
    return folder.string();
  }
  std::string built_repo() {
    const std::string folder = repo();
    vocabulary.build_vocabulary(folder);
    return folder;
  }
};

}  // namespace lumo::voice::routing::testing
