/*
 * Checks the move of a project's data from the folder named by the earlier key to the one named by
 * the current key. The tests first show which paths get a different key at all, then lay out
 * folders under both names and run the move. It must happen once, and must leave both folders
 * alone when the current one already exists.
 */
#include "store/EarlierDataFolders.h"

#include "StoreFixture.h"
#include "platform/ProjectKey.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_text;
using testing::write_text;

// Each test makes its project with project_named(), which also lists it as recent;
// move_earlier_data_folders() gets no folder and has only the data to find projects by.
class EarlierDataFoldersTest : public StoreTest {
 protected:
  // A project folder named `name` inside the temporary project, listed as a recent project.
  std::string project_named(const std::string& name) {
    const fs::path made = project.path() / name;
    fs::create_directories(made);
    // The list is built anew on each call, so it names just the project made last.
    nlohmann::ordered_json recent = nlohmann::ordered_json::array();
    recent.push_back({{"folder", made.string()}});
    EXPECT_TRUE(data.write_config_value("recent_projects", recent));
    return made.string();
  }
  fs::path under(const std::string& key) { return home.path() / ".lumo" / "projects" / key; }
  // Keys are made from the canonical path, as the temporary folder may be reached through a link.
  // The folder has to exist, or fs::canonical throws.
  std::string canonical(const std::string& folder) { return fs::canonical(folder).string(); }
  std::string logged() const {
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    return text;
  }
};

TEST_F(EarlierDataFoldersTest, TheKeyChangedOnlyForWideCharactersAndLongPaths) {
  struct Case {
    std::string name;
    bool changed;
  };
  const Case cases[] = {
      {"plain-project", false},
      {"caf\xC3\xA9", false},                 // é is one UTF-16 unit: one "-" either way
      {"party \xF0\x9F\x8E\x89", true},        // 🎉 is two units: two "-" now
      {std::string(230, 'a'), true},           // a long key now ends in the Java hash
  };
  for (const Case& c : cases) {
    // The name of 230 letters still fits the usual limit of 255 bytes for one name, yet makes the
    // whole path long enough for the key to change.
    const std::string path = canonical(project_named(c.name));
    EXPECT_EQ(platform::project_data_key(path) != platform::earlier_project_data_key(path), c.changed) << c.name;
  }
}

TEST_F(EarlierDataFoldersTest, AnEarlierFolderMovesToTheCurrentNameOnce) {
  const std::string folder = project_named("party \xF0\x9F\x8E\x89");
  const fs::path earlier = under(platform::earlier_project_data_key(canonical(folder)));
  const fs::path current = under(platform::project_data_key(canonical(folder)));
  // Only the earlier folder is made; the current one must be absent for the move to take place.
  fs::create_directories(earlier / "sessions" / "chat-1");
  write_text(earlier / "sessions" / "chat-1" / "session.json", "{\"id\":\"chat-1\"}");

  move_earlier_data_folders(data);
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_EQ(read_text(current / "sessions" / "chat-1" / "session.json"), "{\"id\":\"chat-1\"}");
  EXPECT_THAT(logged(), HasSubstr("moved the data folder of " + folder));
  // The next start finds nothing more to do.
  EXPECT_EQ(move_earlier_data_folder(data, folder), EarlierFolderMove::None);
}

TEST_F(EarlierDataFoldersTest, ACurrentFolderIsNeverOverwritten) {
  const std::string folder = project_named(std::string(230, 'b'));
  const fs::path earlier = under(platform::earlier_project_data_key(canonical(folder)));
  const fs::path current = under(platform::project_data_key(canonical(folder)));
  fs::create_directories(earlier);
  fs::create_directories(current);
  // Different contents under the same file name would show an overwrite or a merge in either
  // direction.
  write_text(earlier / "transcript.jsonl", "old\n");
  write_text(current / "transcript.jsonl", "new\n");

  EXPECT_EQ(move_earlier_data_folder(data, folder), EarlierFolderMove::KeptBoth);
  EXPECT_EQ(read_text(earlier / "transcript.jsonl"), "old\n");
  EXPECT_EQ(read_text(current / "transcript.jsonl"), "new\n");
  EXPECT_THAT(logged(), HasSubstr("kept both"));
}

}  // namespace
}  // namespace lumo::store
