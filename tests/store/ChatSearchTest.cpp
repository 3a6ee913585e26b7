#include "store/ChatSearch.h"

#include "Matchers.h"
#include "StoreFixture.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

using records::ChatHit;
using records::MessageHit;
using testing::FailsWith;
using testing::write_text;

TEST(SearchSnippet, CutsAroundTheFirstMatch) {
  const std::string x40(40, 'x');
  const std::string e50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i)
      s += "\u00e9";
    return s;
  }();
  struct Row {
    std::string text;
    std::string query;
    std::optional<std::string> snippet;
  };
  const Row rows[] = {
      // 40 characters before the match are kept whole; one more and the cut shows.
      {x40 + "needle", "needle", x40 + "needle"},
      {"y" + x40 + "needle", "needle", "\u2026" + x40 + "needle"},
      // The margins count characters, not bytes.
      {e50 + "needle", "needle", "\u2026" + e50.substr(20) + "needle"},
      // Up to 80 characters after the match; "…" only when text was left out.
      {"needle " + std::string(79, 'z'), "needle", "needle " + std::string(79, 'z')},
      {"needle " + std::string(80, 'z'), "needle", "needle " + std::string(79, 'z') + "\u2026"},
      // The query is trimmed and letter case ignored; the text keeps its own case.
      {"a Needle b", "  NEEDLE ", "a Needle b"},
      // Links show their labels; an image link keeps its "!"; an incomplete link stays.
      {"See [the docs](http://x/y) now", "docs", "See the docs now"},
      {"![logo](a.png) here", "logo", "!logo here"},
      {"a [b] (c) d [e", "b", "a [b] (c) d [e"},
      {"[x](no close", "x", "[x](no close"},
      {"[a [b](c) d", "d", "a [b d"},
      // Heading, quote, emphasis and code marks go; white space collapses.
      {"## Title\n\n> **bold**\t `code`  ", "bold", "Title bold code"},
      // The query is cleaned as the text is: code with marks in it is found where it stands.
      {"Add #include <vector> at the top", "#include <vector>", "Add include <vector at the top"},
      {"Then a->b and `x`", "a->B", "Then a-b and x"},
      {"one  two\nthree", "one   two", "one two three"},
      // Found only in the text as it was (marks split it, a link's target holds it, only marks
      // were asked for): the start of the text.
      {"**bo**ld", "**bo", "bold"},
      {"See [the docs](http://x/y) now", "http://x", "See the docs now"},
      {"a ** b", "**", "a b"},
      {"plain", "**", std::nullopt},
      {"nothing here", "needle", std::nullopt},
      // Lower-casing "İ" adds a character: the first 120 characters, without ellipsis.
      {"\u0130" + std::string(130, 'w') + " needle", "needle", "\u0130" + std::string(119, 'w')},
      {"\u0130 abc", "zzz", std::nullopt},
      // A blank query: the start of the text.
      {std::string(130, 'q'), " ", std::string(120, 'q')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " / " + row.query);
    EXPECT_EQ(search_snippet(row.text, row.query), row.snippet);
  }
}

class ChatSearchTest : public StoreTest {
 protected:
  testing::TempDir other_project;
  std::string other = other_project.path().string();

  records::Session chat_in(const std::string& project, const std::string& sid, std::uint64_t updated,
                           const std::string& title, std::optional<std::string> workspace = std::nullopt) {
    records::Session s;
    s.id = sid;
    s.folder = project;
    s.harness = "codex";
    s.title = title;
    s.created = 1;
    s.updated = updated;
    s.workspace_id = std::move(workspace);
    save_session(data, project, s);
    return s;
  }

  void workspace(const std::string& id, const std::string& name, bool implicit) {
    records::Workspace w;
    w.id = id;
    w.folder = folder;
    w.name = name;
    w.directory = folder + "/wt/" + id;
    w.branch = "lumo/" + id;
    w.state = "active";
    w.implicit = implicit;
    save_workspace(data, w);
  }

  void transcript(const std::string& sid, std::string_view bytes, const std::string& project = "") {
    write_text(*session_dir(data, project.empty() ? folder : project, sid) / "transcript.jsonl", bytes);
  }

  std::vector<SearchProject> projects() { return {{folder, "Alpha"}, {other, "Beta"}}; }

  static std::vector<std::string> sids(const std::vector<ChatHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits)
      out.push_back(h.sid);
    return out;
  }
};

TEST_F(ChatSearchTest, ChatHitsMatchTitleProjectOrWorkspaceNewestFirst) {
  workspace("w1", "login-fix", false);
  workspace("main", "main", true);
  chat_in(folder, "a1", 10, "Refactor the parser", "w1");
  chat_in(folder, "a2", 30, "Write docs", "main");
  chat_in(other, "b1", 20, "Parser tests");
  chat_in(other, "b2", 30, "Release notes", "missing");
  transcript("a1", R"({"kind":"user","text":"Refactor the parser"})"
                   "\n");

  // A blank query lists every chat of the projects, newest first across projects (ties keep
  // the projects' order), with no message search at all.
  auto all = search_chats(data, projects(), " \t", 5);
  EXPECT_THAT(sids(all.chats), ::testing::ElementsAre("a2", "b2", "b1", "a1"));
  EXPECT_TRUE(all.messages.empty());
  EXPECT_EQ(all.total_messages, 0u);
  EXPECT_EQ(all.chats[3],
            (ChatHit{folder, "Alpha", "a1", "Refactor the parser", "codex", "login-fix", 10, false, false}));
  EXPECT_EQ(all.chats[0].workspace, "");  // the root workspace has no name here
  EXPECT_EQ(all.chats[1].workspace, "");  // nor one that can't be loaded

  EXPECT_THAT(sids(search_chats(data, projects(), "PARSER", 5).chats), ::testing::ElementsAre("b1", "a1"));
  EXPECT_THAT(sids(search_chats(data, projects(), "beta", 5).chats), ::testing::ElementsAre("b2", "b1"));
  // Only the workspace's name holds it.
  EXPECT_THAT(sids(search_chats(data, projects(), "Login-Fix", 5).chats), ::testing::ElementsAre("a1"));
  EXPECT_THAT(sids(search_chats(data, projects(), "alpha refactor", 5).chats), ::testing::IsEmpty());
}

TEST_F(ChatSearchTest, MessageHitsAreTheNewestMatchingEntriesOfTheSearchedKinds) {
  chat_in(folder, "s", 5, "Chat");
  const std::string lines[] = {
      R"({"kind":"user","text":"Fix the **Parser**","ts":100})",
      R"({"kind":"tool","text":"parser output"})",          // another kind
      R"({"kind":"user","text":"hello","note":"parser"})",  // only the raw line holds it
      R"(not json but parser)",
      R"({"kind":"agent","text":"The parser is fixed","ts":-4})",
      R"({"kind":"command","text":"/parser","ts":1.5})",
      R"({"kind":"agent","text":"PARSER again","ts":7}  )",
  };
  std::string bytes;
  std::vector<std::uint64_t> offsets;
  for (const auto& line : lines) {
    offsets.push_back(bytes.size());
    bytes += line + "\n";
  }
  // A last line without its line end is still being written: it is not looked at.
  transcript("s", bytes + R"({"kind":"user","text":"parser"})");

  auto result = search_chats(data, projects(), " parser ", 10);
  EXPECT_THAT(sids(result.chats), ::testing::IsEmpty());
  EXPECT_EQ(result.total_messages, 4u);
  EXPECT_THAT(
      result.messages,
      ::testing::ElementsAre(
          MessageHit{folder, "Alpha", "s", "Chat", "codex", offsets[6], 7, "agent", "PARSER again"},
          MessageHit{folder, "Alpha", "s", "Chat", "codex", offsets[5], 0, "you", "/parser"},
          MessageHit{folder, "Alpha", "s", "Chat", "codex", offsets[4], 0, "agent", "The parser is fixed"},
          MessageHit{folder, "Alpha", "s", "Chat", "codex", offsets[0], 100, "you", "Fix the Parser"}));

  // The limit bounds the hits, not the count; the newest come first.
  auto one = search_chats(data, projects(), "parser", 1);
  EXPECT_EQ(one.total_messages, 4u);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_EQ(one.messages[0].o, offsets[6]);

  // An entry that holds the query is listed whatever marks the query or the text has: what the
  // count says is there can be seen.
  for (const char* query : {"**parser", "**parser**", "parser**", "*"}) {
    SCOPED_TRACE(query);
    auto marks = search_chats(data, projects(), query, 10);
    EXPECT_EQ(marks.total_messages, 1u);
    ASSERT_EQ(marks.messages.size(), 1u);
    EXPECT_EQ(marks.messages[0].snippet, "Fix the Parser");
  }
}

TEST_F(ChatSearchTest, LowerCaseIsUnicodeAndBadBytesStillMatch) {
  chat_in(folder, "s", 5, "Chat");
  transcript("s",
             "{\"kind\":\"user\",\"text\":\"\\u212Aelvin scale\"}\n"  // escaped: the raw line lacks "kelvin"
             "{\"kind\":\"user\",\"text\":\"\u212Aelvin\"}\n"         // the Kelvin sign lower-cases to "k"
             "{\"kind\":\"agent\",\"text\":\"kelvin\"}\n"
             "{\"kind\":\"agent\",\"text\":\"\u00c9T\u00c9 kelvin \xff\"}\n"
             "{\"kind\":\"agent\",\"text\":\"\\u00c9t\\u00e9\"}\n");
  auto kelvin = search_chats(data, projects(), "KELVIN", 10);
  EXPECT_EQ(kelvin.total_messages, 3u);
  ASSERT_EQ(kelvin.messages.size(), 3u);
  EXPECT_EQ(kelvin.messages[0].snippet, "\u00c9T\u00c9 kelvin \uFFFD");
  EXPECT_EQ(kelvin.messages[1].snippet, "kelvin");
  EXPECT_EQ(kelvin.messages[2].snippet, "\u212Aelvin");

  auto ete = search_chats(data, projects(), "\u00e9t\u00e9", 10);
  EXPECT_EQ(ete.total_messages, 1u);  // the raw line of the escaped one does not hold it
}

TEST_F(ChatSearchTest, QueriesWithCharactersTheTranscriptEscapesAreFound) {
  chat_in(folder, "s", 5, "Chat");
  const std::string texts[] = {
      R"(She said "ship it" twice)",
      R"(Open C:\Users\Ana\notes.txt)",
      "a\ttabbed\tline",
      "D\u00e9j\u00e0 \"vu\" \\o/",
  };
  std::string bytes;
  for (const std::string& text : texts)
    bytes += nlohmann::json{{"kind", "user"}, {"text", text}}.dump() + "\n";
  transcript("s", bytes);

  struct Row {
    const char* query;
    std::vector<std::string> snippets;  // newest first
  };
  const Row rows[] = {
      {R"("ship it")", {texts[0]}},
      {R"(SAID "SHIP)", {texts[0]}},
      {R"(c:\users\ana)", {texts[1]}},
      {R"(\)", {"D\u00e9j\u00e0 \"vu\" \\o/", texts[1]}},
      {"A\tTABBED", {"a tabbed line"}},
      {"\u00c0 \"VU\"", {"D\u00e9j\u00e0 \"vu\" \\o/"}},
      // A quote the text does not hold where the escape's backslash stands is no match.
      {R"(\"vu)", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    auto result = search_chats(data, projects(), row.query, 10);
    std::vector<std::string> snippets;
    for (const auto& hit : result.messages)
      snippets.push_back(hit.snippet);
    EXPECT_EQ(snippets, row.snippets);
    EXPECT_EQ(result.total_messages, row.snippets.size());
  }
}

TEST_F(ChatSearchTest, TheByteBudgetFavoursNewerChats) {
  const std::string line = R"({"kind":"user","text":"find me"})"
                           "\n";  // 33 bytes
  chat_in(folder, "big", 40, "Big");
  chat_in(folder, "new", 30, "New");
  chat_in(folder, "mid", 20, "Mid");
  chat_in(folder, "old", 10, "Old");
  transcript("big", line + line + line);  // over the per-file limit: passed over, not counted
  transcript("new", line + line);
  transcript("mid", line + line);  // would take the total over the budget
  transcript("old", line);         // still fits
  auto result =
      search_chats(data, projects(), "find", 10, SearchBudget{.total_bytes = 100, .file_bytes = 90});
  EXPECT_EQ(result.total_messages, 3u);
  std::vector<std::string> found;
  for (const auto& m : result.messages)
    found.push_back(m.sid);
  EXPECT_THAT(found, ::testing::ElementsAre("new", "new", "old"));
  EXPECT_EQ(result.unsearched_chats, 2u);  // "big" and "mid"
}

TEST_F(ChatSearchTest, ExportGivesTheHeadAndTheRowsWithoutThoughtsAndOutput) {
  EXPECT_THAT(export_chat_rows(data, folder, "gone", {}), FailsWith("That chat is gone."));
  EXPECT_FALSE(std::filesystem::exists(chat_dir("gone")));  // a reader does not bring it back

  workspace("w1", "login-fix", false);
  records::Session chat = chat_in(folder, "s", 5, "Fix login", "w1");
  chat.harness = "aider";
  chat.model = "big";
  chat.last_activity = 9;
  save_session(data, folder, chat);
  transcript("s", R"({"kind":"user","text":"go"})"
                  "\n"
                  R"({"kind":"thought","text":"hmm"})"
                  "\n"
                  R"({"kind":"tool","output":"long","name":"ls"})"
                  "\n");
  int synced = 0;
  HistorySync sync = [&](std::string_view, std::string_view) { ++synced; };
  ASSIGN_OR_FAIL(records::ExportRows rows, export_chat_rows(data, folder, "s", sync));
  EXPECT_EQ(synced, 0);  // not an imported chat
  EXPECT_EQ(rows.meta,
            (records::ExportMeta{"Fix login", project.path().filename().string(), "login-fix", "lumo/w1",
                                 "aider", "big", 1, 9, folder, folder + "/wt/w1", home.path().string(),
                                 home.path().string()}));
  std::vector<std::string> texts;
  for (const auto& r : rows.rows)
    texts.push_back(r.dump());
  EXPECT_THAT(texts,
              ::testing::ElementsAre(R"({"kind":"user","text":"go"})", R"({"kind":"tool","name":"ls"})"));

  // An imported chat is brought up to date before its transcript is read.
  chat.imported = true;
  chat.workspace_id = "missing";
  save_session(data, folder, chat);
  sync = [&](std::string_view f, std::string_view sid) {
    ++synced;
    EXPECT_EQ(f, folder);
    append_transcript_entry(data, folder, sid, nlohmann::ordered_json{{"kind", "agent"}, {"text", "new"}});
  };
  ASSIGN_OR_FAIL(records::ExportRows imported, export_chat_rows(data, folder, "s", sync));
  EXPECT_EQ(synced, 1);
  EXPECT_EQ(imported.rows.size(), 3u);
  EXPECT_EQ(imported.meta.workspace, "");
  EXPECT_EQ(imported.meta.cwd, folder);

  // A save starts in Downloads once the home has one (above, a fresh home: the home itself).
  std::filesystem::create_directories(home.path() / "Downloads");
  ASSIGN_OR_FAIL(records::ExportRows later, export_chat_rows(data, folder, "s", {}));
  EXPECT_EQ(later.meta.save_folder, (home.path() / "Downloads").string());
}

}  // namespace
}  // namespace lumo::store
