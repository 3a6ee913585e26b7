// Spoken names looked up in a small real repository's vocabulary, and the code names found in a
// whole spoken request.
#include "voice/routing/VocabLookup.h"

#include "VocabFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumo::voice::routing {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using testing::VocabRig;

std::vector<std::string> described(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const Hit& hit : hits)
    out.push_back(hit.name + " " + hit.kind + " " + hit.path + (hit.line ? ":" + std::to_string(*hit.line) : "") +
                  " " + std::to_string(hit.score));
  return out;
}

TEST(VocabLookupTest, SpokenNamesInARepository) {
  VocabRig rig;
  const std::string folder = rig.built_repo();
  const struct {
    std::string_view said;
    std::vector<std::string> hits;
  } cases[] = {
      {"count dot pie", {"count.py file count.py 100"}},
      {"count dot py", {"count.py file count.py 100"}},
      {"count underscore words", {"count_words function count.py:3 100"}},
      {"get user handler", {"getUserHandler function src/api/user-store.ts:3 100"}},
      {"the get user handler function", {"getUserHandler function src/api/user-store.ts:3 100"}},
      // A symbol and a file of the same words: the exact words first.
      {"user store", {"UserStore class src/api/user-store.ts:1 100", "user-store.ts file src/api/user-store.ts 95"}},
      {"user store dot ts", {"user-store.ts file src/api/user-store.ts 85", "UserStore class src/api/user-store.ts:1 61"}},
      {"src slash main dot rs", {"main.rs file src/main.rs 100"}},
      {"main dot rust", {"main.rs file src/main.rs 100"}},
      {"max underscore size", {"MAX_SIZE const src/main.rs:2 100"}},
      {"read me", {"README.md file README.md 95"}},
      // Digits: a digit written as one is close enough; a digit said as a word is not made one.
      {"item 2 name", {"Item2Name function util/names.go:3 72"}},
      {"item two name", {}},
      // Plurals and near misses.
      {"get user handlers", {"getUserHandler function src/api/user-store.ts:3 76"}},
      {"counts dot pie", {"count.py file count.py 71"}},
      {"getuserhandlr", {"getUserHandler function src/api/user-store.ts:3 65"}},
      // Equal scores: the shorter path first, then files before symbols.
      {"config", {"app.config.ts file app.config.ts 85", "loadConfig function app.config.ts:1 85"}},
      {"banana", {}},
      {"the", {}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_THAT(described(lookup_vocab_name(rig.vocabulary, folder, c.said, 5)), ::testing::ElementsAreArray(c.hits))
        << c.said;
  EXPECT_EQ(lookup_vocab_name(rig.vocabulary, folder, "user store", 1).size(), 1u);
  // A folder never built has no names.
  EXPECT_TRUE(lookup_vocab_name(rig.vocabulary, folder + "/src", "main dot rs", 5).empty());
}

TEST(VocabLookupTest, OneHitForANameDefinedTwiceInAFile) {
  VocabRig rig;
  const std::string folder = rig.repo();
  testing::put(std::filesystem::path(folder) / "twice.py", "def setup():\n  pass\n\ndef setup():\n  pass\n");
  rig.vocabulary.build_vocabulary(folder);
  EXPECT_THAT(described(lookup_vocab_name(rig.vocabulary, folder, "setup", 5)), ElementsAre("setup function twice.py:1 100"));
}

TEST(VocabLookupTest, CodeNamesInARequest) {
  VocabRig rig;
  const std::string folder = rig.built_repo();
  const struct {
    std::string_view request;
    std::vector<std::string> names;
  } cases[] = {
      {"open src/main.rs, then run it?", {"src/main.rs"}},
      // The longer window claims its words first; the rest is looked up in what is left.
      {"fix the count dot pie script and the get user handler",
       {"count.py", "getUserHandler (function in src/api/user-store.ts)"}},
      {"make MAX_SIZE bigger", {"MAX_SIZE (const in src/main.rs)"}},
      // One short word is never looked up on its own.
      {"run main", {}},
      {"nothing to see here", {}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_THAT(find_code_names_in_text(rig.vocabulary, folder, c.request), ::testing::ElementsAreArray(c.names))
        << c.request;
}

TEST(VocabLookupTest, FindNameAnswer) {
  EXPECT_EQ(find_name_answer({}).dump(), R"({"matches":[],"note":"No project name matches; keep the user's wording."})");
  EXPECT_EQ(find_name_answer({Hit{"count.py", "file", "count.py", std::nullopt, 100},
                              Hit{"run", "function", "src/main.rs", 1, 85}})
                .dump(),
            R"({"matches":[{"name":"count.py","kind":"file","path":"count.py","line":null,"score":100},)"
            R"({"name":"run","kind":"function","path":"src/main.rs","line":1,"score":85}]})");
}

}  // namespace
}  // namespace lumo::voice::routing
