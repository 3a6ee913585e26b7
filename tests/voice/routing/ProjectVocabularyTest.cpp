// The project vocabulary: symbols by file type, builds from git and from a walk, the refresh
// after a turn, and the recent files a voice is told about.
#include "voice/routing/ProjectVocabulary.h"

#include "Eventually.h"
#include "VocabFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

namespace lumo::voice::routing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAreArray;
using testing::put;
using testing::VocabRig;

// Flattens each symbol to "kind name line" in its given order, so that ElementsAre checks the
// order too and a mismatch prints as readable text. The path is left out.
std::vector<std::string> names(const std::vector<CodeSymbol>& symbols) {
  std::vector<std::string> out;
  for (const CodeSymbol& symbol : symbols) out.push_back(fmt::format("{} {} {}", symbol.kind, symbol.name, symbol.line));
  return out;
}

// The entry is copied inside the callback, so the result is a snapshot: a later build or refresh
// does not change it, and a test has to call this again to see new contents. If the callback does
// not run, the result is an empty entry.
VocabEntry entry_of(ProjectVocabulary& vocabulary, const std::string& folder) {
  VocabEntry copy;
  vocabulary.read_entry(folder, [&](const VocabEntry& entry) { copy = entry; });
  return copy;
}

TEST(ProjectVocabularyTest, SymbolsByFileType) {
  lumo::testing::TempDir dir;
  const struct {
    std::string_view path;
    std::string_view text;
    std::vector<std::string> symbols;
  } cases[] = {
      {"a.py", "\n\nclass Foo:\n  def bar(self): pass\n", {"function bar 4", "class Foo 3"}},
      {"Main.PY", "def main():\n  pass\n", {"function main 1"}},
      {"gen.ts", "export default async function* gen() {}\nexport const add = (a, b) => a + b;\n",
       {"function gen 1", "function add 2"}},
      {"lib.rs", "pub(crate) async fn run() {}\npub static MAX_SIZE: usize = 1;\nstruct Point;\ntrait Shape {}\n",
       {"function run 1", "struct Point 3", "trait Shape 4", "const MAX_SIZE 2"}},
      {"x.m", "int add(int a, int b) {\n  return a + b;\n}\n", {"function add 1"}},
      {"x.h", "static int twice(int a) { return 2 * a; }\n", {"function twice 1"}},
      {"run.sh", "deploy() {\n  echo\n}\nfunction build {\n}\n", {"function deploy 1"}},
      {"svc.go", "func (s *S) Serve() {}\ntype S struct{}\n", {"function Serve 1", "type S 2"}},
      {"m.rb", "module Tools\n  def self.ready?\n  end\nend\n", {"function ready? 2", "class Tools 1"}},
      {"v.swift", "public final class View {}\nprivate func draw() {}\n", {"function draw 2", "class View 1"}},
      {"A.kt", "data class Point(val x: Int)\n", {"class Point 1"}},
      // No extension, or one without patterns: the file is not read.
      {"Makefile", "def nothing():\n", {}},
      {".bashrc", "f() {\n}\n", {}},
      {"archive.tar.gz", "def nothing():\n", {}},
      {"notes.txt", "def nothing():\n", {}},
      // Not UTF-8 text.
      {"bad.py", "def ok():\n\xff\n", {}},
  };
  for (const auto& c : cases) {
    // All cases share one folder, which works because every path in the table is different.
    put(dir.path() / c.path, c.text);
    EXPECT_THAT(names(extract_symbols(dir.path(), c.path)), ElementsAreArray(c.symbols)) << c.path;
  }
  // A file that is not there gives an empty list, not an error. A refresh relies on the same
  // outcome for files that a turn deleted.
  EXPECT_TRUE(extract_symbols(dir.path(), "missing.py").empty());
  const CodeSymbol first = extract_symbols(dir.path(), "a.py").front();
  // The stored path is the one passed in, relative to the project folder, not the absolute path
  // that was opened.
  EXPECT_EQ(first, (CodeSymbol{"bar", "function", "a.py", 4}));
}

// The limit is inclusive: a file of exactly kMaxSymbolFileBytes is read, and one byte more skips
// the whole file instead of reading its first part.
TEST(ProjectVocabularyTest, FileSizeLimit) {
  lumo::testing::TempDir dir;
  std::string text = "def fits():\n";
  // Padding with spaces brings the text to the exact limit without adding symbols. The definition
  // sits on the first line, so only the file size can make the two results differ.
  text.resize(kMaxSymbolFileBytes, ' ');
  put(dir.path() / "exact.py", text);
  put(dir.path() / "over.py", text + " ");
  EXPECT_THAT(names(extract_symbols(dir.path(), "exact.py")), ElementsAre("function fits 1"));
  EXPECT_TRUE(extract_symbols(dir.path(), "over.py").empty());
}

TEST(ProjectVocabularyTest, BuildsFromGit) {
  VocabRig rig;
  const std::string folder = rig.repo();
  put(fs::path(folder) / "ignored.log", "x");
  // The new .gitignore is itself untracked, yet it is listed, while ignored.log drops out through
  // its rule.
  put(fs::path(folder) / ".gitignore", "*.log\n");
  put(fs::path(folder) / "new.py", "def fresh():\n  pass\n");  // untracked, not ignored
  rig.vocabulary.build_vocabulary(folder);
  const VocabEntry entry = entry_of(rig.vocabulary, folder);
  // The files are compared without order, but the symbols below are compared in order. They follow
  // the order in which the files were listed, with new.py's symbol first, and within a file
  // functions come before classes and constants.
  EXPECT_THAT(entry.files, UnorderedElementsAreArray({".gitignore", "README.md", "app.config.ts", "count.py",
                                                      "docs/Makefile", "new.py", "src/api/user-store.ts",
                                                      "src/main.rs", "util/names.go"}));
  EXPECT_THAT(names(entry.symbols), ElementsAre("function fresh 1", "function loadConfig 1", "function count_words 3",
                                                "class Counter 6", "function getUserHandler 3", "class UserStore 1",
                                                "function run 1", "const MAX_SIZE 2", "function Item2Name 3"));
  // The forms run parallel to the files and the symbols, one for each, so any change to one list
  // has to be made to the other as well.
  EXPECT_EQ(entry.file_forms.size(), entry.files.size());
  EXPECT_EQ(entry.symbol_forms.size(), entry.symbols.size());
  ASSERT_EQ(rig.log.lines().size(), 1u);
  EXPECT_THAT(rig.log.lines()[0], MatchesRegex("\\[vocab\\] " + folder + ": 9 files, 9 symbols in [0-9.]+(s|ms|µs)"));
}

TEST(ProjectVocabularyTest, BuildsFromAWalkWithoutGit) {
  VocabRig rig;
  const fs::path plain = fs::canonical(rig.dir.path()) / "plain";
  testing::write_small_project(plain);
  // Neither this file nor the one in the dot folder may show up below: the walk skips node_modules
  // and hidden folders by itself, with no ignore file to tell it.
  put(plain / "node_modules/dep/index.js", "function dep() {}\n");
  put(plain / ".hidden/secret.py", "def secret(): pass\n");
  // A repository where nothing is listed yet is walked the same way.
  const fs::path empty_repo = fs::canonical(rig.dir.path()) / "empty";
  put(empty_repo / "only.py", "def only(): pass\n");
  ASSERT_TRUE(rig.git.run_git(empty_repo, {"init", "-q"}).has_value());
  // The exclude rule hides the only file from git, so git succeeds but lists nothing. That empty
  // answer leads to the walk, which does not apply the rule and therefore finds only.py.
  put(empty_repo / ".git/info/exclude", "*.py\n");
  rig.vocabulary.build_vocabulary(plain.string());
  rig.vocabulary.build_vocabulary(empty_repo.string());
  // Building a folder that does not exist is allowed: it logs a line with zero counts and leaves
  // no files to read.
  rig.vocabulary.build_vocabulary((rig.dir.path() / "missing").string());
  EXPECT_THAT(entry_of(rig.vocabulary, plain.string()).files,
              UnorderedElementsAreArray({"README.md", "app.config.ts", "count.py", "docs/Makefile",
                                         "src/api/user-store.ts", "src/main.rs", "util/names.go"}));
  // These are the small project's own eight symbols. One more would mean that dep or secret had
  // been picked up.
  EXPECT_EQ(entry_of(rig.vocabulary, plain.string()).symbols.size(), 8u);
  EXPECT_THAT(entry_of(rig.vocabulary, empty_repo.string()).files, ElementsAre("only.py"));
  const std::vector<std::string> lines = rig.log.lines();
  ASSERT_EQ(lines.size(), 3u);
  // Builds log in the order they were called, so the third line belongs to the missing folder.
  EXPECT_THAT(lines[2], MatchesRegex(".*/missing: 0 files, 0 symbols in .*"));
  EXPECT_TRUE(entry_of(rig.vocabulary, (rig.dir.path() / "missing").string()).files.empty());
}

// A committed link to a file outside the project is neither listed nor read, however git lists
// it; a link to a file of the project is read as that file.
TEST(ProjectVocabularyTest, ALinkOutOfTheProjectIsNeitherListedNorRead) {
  VocabRig rig;
  const std::string folder = rig.repo();
  const fs::path outside = fs::canonical(rig.dir.path()) / "elsewhere" / "secret.py";
  put(outside, "def leaked_secret_name():\n  pass\n");
  fs::create_symlink(outside, fs::path(folder) / "vendor.py");
  // The target is relative, so it resolves against the link's own folder, which puts it inside the
  // project.
  fs::create_symlink("count.py", fs::path(folder) / "alias.py");
  ASSERT_TRUE(rig.git.run_git(folder, {"add", "-A"}).has_value());
  // With --error-unmatch git fails when the path is not tracked. This establishes that git does
  // list the link, so its absence from the entry below is the work of the build.
  ASSERT_TRUE(rig.git.run_git(folder, {"ls-files", "--error-unmatch", "vendor.py"}).has_value());
  rig.vocabulary.build_vocabulary(folder);
  const VocabEntry entry = entry_of(rig.vocabulary, folder);
  EXPECT_EQ(std::count(entry.files.begin(), entry.files.end(), "vendor.py"), 0);
  EXPECT_EQ(std::count(entry.files.begin(), entry.files.end(), "alias.py"), 1);
  for (const CodeSymbol& symbol : entry.symbols) EXPECT_NE(symbol.name, "leaked_secret_name") << symbol.path;
  // count_words is found twice, once in count.py and once through alias.py. This also shows that
  // symbols were read at all, which the loop above would not notice on an empty list.
  EXPECT_EQ(std::count_if(entry.symbols.begin(), entry.symbols.end(),
                          [](const CodeSymbol& symbol) { return symbol.name == "count_words"; }),
            2);
  // Nor does a refresh after a turn that names the link read through it.
  rig.vocabulary.store_project_vocabulary(folder, {"vendor.py"});
  for (const CodeSymbol& symbol : entry_of(rig.vocabulary, folder).symbols)
    EXPECT_NE(symbol.name, "leaked_secret_name") << symbol.path;
}

// The limit is checked between files, not between symbols. At 19,990 symbols the build goes on to
// b.py, takes all 25 of its symbols and stops at 20,015. If c.py were read as well, the count
// would be 20,017.
TEST(ProjectVocabularyTest, BuildStopsAfterTheFileThatPassesTheSymbolLimit) {
  VocabRig rig;
  const fs::path folder = fs::canonical(rig.dir.path()) / "big";
  // 19,990 symbols in 10 files, then a file of 25, then one of 5 that is never read.
  std::string many;
  for (int i = 0; i < 1999; ++i) many += fmt::format("def f{}(): pass\n", i);
  // The ten files hold identical names, so the total also shows that equal names in different
  // files are counted separately.
  for (int f = 0; f < 10; ++f) put(folder / fmt::format("a{}.py", f), many);
  std::string next;
  for (int i = 0; i < 25; ++i) next += fmt::format("def g{}(): pass\n", i);
  put(folder / "b.py", next);
  put(folder / "c.py", "def h1(): pass\ndef h2(): pass\n");
  ASSERT_TRUE(rig.git.run_git(folder, {"init", "-q"}).has_value());
  rig.vocabulary.build_vocabulary(folder.string());
  EXPECT_EQ(entry_of(rig.vocabulary, folder.string()).symbols.size(), 20'015u);
}

TEST(ProjectVocabularyTest, EnsureBuildsOnceInTheBackground) {
  VocabRig rig;
  const std::string folder = rig.repo();
  const std::string other = (fs::path(folder) / "src").string();
  {
    // A vocabulary of its own, sharing the rig's git and log, so that the test can end its life
    // before the final count.
    ProjectVocabulary vocabulary{{rig.git, base::Clock::system(), rig.log}};
    vocabulary.ensure_project_vocabulary(folder);
    // The log line marks the end of the background build. Waiting for it means that the next call
    // meets a finished entry and not a build still under way.
    ASSERT_TRUE(lumo::testing::eventually([&] { return rig.log.lines().size() == 1; }));
    vocabulary.ensure_project_vocabulary(folder);
    // A folder with an entry, even an empty one made by a read, is never built.
    EXPECT_TRUE(vocabulary.recent_vocab_files(other).empty());
    vocabulary.ensure_project_vocabulary(other);
  }  // its end waits for whatever it started
  // Counted only after the scope has closed. Inside it, an unwanted second build could still be
  // running and would not yet have logged its line.
  EXPECT_EQ(rig.log.lines().size(), 1u);
}

// A refresh takes out the symbols of each named path, reads the file again and appends what it
// finds. The symbols of files that were not named keep their place and order.
TEST(ProjectVocabularyTest, RefreshAfterATurn) {
  VocabRig rig;
  const std::string folder = rig.built_repo();
  const fs::path root(folder);
  // The turn rewrote count.py, added a file and deleted the Rust one.
  put(root / "count.py", "def tally():\n  pass\n");
  put(root / "extra.ts", "export function extraStep() {}\n");
  fs::remove(root / "src/main.rs");
  rig.vocabulary.store_project_vocabulary(folder, {"count.py", "extra.ts", "src/main.rs"});
  VocabEntry entry = entry_of(rig.vocabulary, folder);
  EXPECT_EQ(std::count(entry.files.begin(), entry.files.end(), "extra.ts"), 1);
  EXPECT_EQ(std::count(entry.files.begin(), entry.files.end(), "src/main.rs"), 1);  // kept in the list
  std::vector<std::string> symbol_names;
  for (const CodeSymbol& symbol : entry.symbols) symbol_names.push_back(symbol.name);
  // Of the eight built symbols, the two from count.py and the two from src/main.rs are gone and
  // four stay in place. The newly read ones follow in the order the paths were named: tally, then
  // extraStep.
  EXPECT_THAT(symbol_names, ElementsAre("loadConfig", "getUserHandler", "UserStore", "Item2Name", "tally", "extraStep"));
  EXPECT_EQ(entry.symbol_forms.size(), entry.symbols.size());
  // The forms are updated along with the symbols, so the last form belongs to the last symbol:
  // extraStep is split at its capital and lowered to "extra step".
  EXPECT_EQ(entry.symbol_forms.back().words, "extra step");
  EXPECT_EQ(entry.file_forms.size(), entry.files.size());
  // Within one call the path named last counts as the newest, so the list is the reverse of the
  // argument. The deleted file is included.
  EXPECT_THAT(rig.vocabulary.recent_vocab_files(folder), ElementsAre("src/main.rs", "extra.ts", "count.py"));

  // Recent paths: newest first, once each, at most 20 kept and 10 handed out.
  rig.vocabulary.store_project_vocabulary(folder, {"extra.ts"});
  // A path that is already in the list moves to the front and is not added again.
  EXPECT_THAT(rig.vocabulary.recent_vocab_files(folder), ElementsAre("extra.ts", "src/main.rs", "count.py"));
  // Three recent paths and 18 new ones make 21, one more than is kept, so exactly one falls off
  // the old end.
  for (int i = 0; i < 18; ++i) rig.vocabulary.store_project_vocabulary(folder, {fmt::format("n{}.py", i)});
  EXPECT_EQ(entry_of(rig.vocabulary, folder).recent.size(), 20u);
  EXPECT_EQ(entry_of(rig.vocabulary, folder).recent.back(), "src/main.rs");  // count.py, the oldest, went
  EXPECT_EQ(rig.vocabulary.recent_vocab_files(folder).size(), 10u);
  // Paths that do not exist are not listed as files.
  EXPECT_EQ(entry_of(rig.vocabulary, folder).files.size(), entry.files.size());

  // An empty change makes no entry.
  const std::string untouched = folder + "/util";
  // Had this call made an entry, even an empty one, the ensure below would find it and build
  // nothing. The second log line shows that the build did take place.
  rig.vocabulary.store_project_vocabulary(untouched, {});
  rig.vocabulary.ensure_project_vocabulary(untouched);
  ASSERT_TRUE(lumo::testing::eventually([&] { return rig.log.lines().size() == 2; }));
}

TEST(ProjectVocabularyTest, RefreshInTheBackground) {
  VocabRig rig;
  const std::string folder = rig.built_repo();
  put(fs::path(folder) / "later.py", "def later(): pass\n");
  rig.vocabulary.refresh_in_background(folder, {"later.py"});
  // The call returns before its work is done, so the test polls. Polling through
  // recent_vocab_files is harmless here because the folder already has its entry.
  ASSERT_TRUE(lumo::testing::eventually([&] { return !rig.vocabulary.recent_vocab_files(folder).empty(); }));
  EXPECT_THAT(rig.vocabulary.recent_vocab_files(folder), ElementsAre("later.py"));
}

// The text uses the largest of the units in which the value is at least 1, and drops trailing
// zeros from the fraction: 245,123,400 ns is 245.1234ms and 1500 ms is 1.5s. Zero has no such unit
// and stays in nanoseconds.
TEST(ProjectVocabularyTest, ElapsedText) {
  using namespace std::chrono_literals;
  const struct {
    std::chrono::nanoseconds elapsed;
    std::string_view text;
  } cases[] = {{245'123'400ns, "245.1234ms"}, {1500ms, "1.5s"}, {2s, "2s"}, {3us, "3µs"},
               {999ns, "999ns"}, {0ns, "0ns"}, {1'000'001ns, "1.000001ms"}};
  for (const auto& c : cases) EXPECT_EQ(vocab_elapsed_text(c.elapsed), c.text);
}

}  // namespace
}  // namespace lumo::voice::routing
