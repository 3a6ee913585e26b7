/*
 * Checks the rules and JSON texts behind chat search, chat export and forking. Search turns an
 * optional limit into a bounded one, decides whether a query hits a chat, names who wrote a
 * message, and writes the hits with their totals. Export filters the transcript entries into rows
 * and builds a header from the session, its workspace and the folder path. Responses are compared
 * as whole strings, so key order counts, and absent values show up as null or an empty string.
 */
#include "records/ChatSearch.h"

#include "Matchers.h"
#include "records/Workspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using Json = nlohmann::ordered_json;

TEST(ChatSearch, SearchResult) {
  EXPECT_EQ(chat_search_response({}),
            R"({"chats":[],"messages":[],"total_messages":0,"voice":[],"total_voice":0,"unsearched_chats":0})");

  ChatSearchResult result;
  result.chats = {{"/p", "app", "s1", "Fix it", "claude", "", 9, false, true}};
  // The ellipsis is written as plain UTF-8 while the quotes inside the snippet are escaped.
  result.messages = {{"/p", "app", "s1", "Fix it", "claude", 120, 0, "you", "…the \"bug\" is…"}};
  result.total_messages = 10;
  // Voice rows are ready JSON values and are copied through, nulls and key order included.
  result.voice = {Json::parse(R"({"ts":1,"role":"user","text":"hi","target":null,"link":null})")};
  result.total_voice = 1;
  result.unsearched_chats = 2;
  EXPECT_EQ(chat_search_response(result),
            R"({"chats":[{"folder":"/p","project":"app","sid":"s1","title":"Fix it","harness":"claude",)"
            R"("workspace":"","updated":9,"archived":false,"hidden":true}],)"
            R"("messages":[{"folder":"/p","project":"app","sid":"s1","title":"Fix it","harness":"claude",)"
            R"("o":120,"ts":0,"who":"you","snippet":"…the \"bug\" is…"}],"total_messages":10,)"
            R"("voice":[{"ts":1,"role":"user","text":"hi","target":null,"link":null}],"total_voice":1,)"
            R"("unsearched_chats":2})");
}

TEST(ChatSearch, Limits) {
  // No limit means 200, while an explicit limit is held between 1 and 1000, so 0 asks for one
  // result and not for none.
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {std::nullopt, 200}, {0, 1}, {3, 3}, {1000, 1000}, {1001, 1000}};
  for (const auto& [limit, clamped] : cases)
    EXPECT_EQ(chat_search_limit(limit), clamped);
}

TEST(ChatSearch, ChatHitsAndWho) {
  struct Case {
    const char* query;
    const char* title;
    const char* project;
    const char* workspace;
    bool hit;
  };
  // The query is trimmed, and a blank one hits any chat. It is then looked up, ignoring case, in
  // the title, project and workspace joined by spaces: "fix app" is found in "Fix app" although
  // neither name holds it. Case folding must go beyond ASCII for "ÜBER" to match.
  const Case cases[] = {
      {"", "a", "b", "c", true},
      {"  \t", "a", "b", "c", true},
      {"LOGIN", "Fix the login", "app", "", true},
      {" app ", "Fix", "My App", "", true},      // only the project name matches
      {"feat-x", "Fix", "app", "feat-x", true},  // only the workspace name
      {"fix app", "Fix", "app", "", true},       // across the joining space
      {"ÜBER", "über alles", "p", "", true},
      {"zzz", "Fix", "app", "ws", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_chat_hit(c.query, c.title, c.project, c.workspace), c.hit) << c.query;

  // Kinds are matched exactly; one without a name here, such as "tool" or "Agent", gives nothing.
  EXPECT_EQ(message_hit_who("agent"), "agent");
  EXPECT_EQ(message_hit_who("user"), "you");
  EXPECT_EQ(message_hit_who("command"), "you");
  EXPECT_EQ(message_hit_who("tool"), std::nullopt);
  EXPECT_EQ(message_hit_who("Agent"), std::nullopt);
}

TEST(ChatSearch, ExportRowsAndMeta) {
  // Five entries give four rows: the thought is dropped, and "output" is removed from the others.
  // A kind that is an array is not the text "thought", so that entry stays but still loses its
  // output, and an entry that is no object passes unchanged.
  std::vector<Json> entries = {Json::parse(R"({"kind":"user","text":"hi","ts":1})"),
                               Json::parse(R"({"kind":"thought","text":"hmm"})"),
                               Json::parse(R"({"kind":"tool","output":"lots","name":"ls"})"),
                               Json::parse(R"({"kind":["thought"],"output":1})"), Json::parse("[1]")};
  auto rows = export_rows(entries);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].dump(), R"({"kind":"tool","name":"ls"})");
  EXPECT_EQ(rows[2].dump(), R"({"kind":["thought"]})");
  EXPECT_EQ(rows[3].dump(), "[1]");

  Session chat;
  chat.id = "s1";
  chat.title = "Fix it";
  chat.harness = "aider";
  chat.created = 1;
  chat.updated = 5;
  // Without a workspace the name and branch are empty and cwd is the folder itself. "updated" is
  // the session's 5, as no last activity is set.
  ExportRows none{export_meta_of(chat, nullptr, "/home/me/app", "/home/me"), {}};
  EXPECT_EQ(
      chat_export_rows_response(none),
      R"({"meta":{"title":"Fix it","project":"app","workspace":"","branch":"","agent":"aider","model":"",)"
      R"("created":1,"updated":5,"folder":"/home/me/app","cwd":"/home/me/app","home":"/home/me","save_folder":""},)"
      R"("rows":[]})");

  Workspace worktree;
  worktree.name = "fix-it";
  worktree.branch = "lumo/fix-it";
  worktree.directory = "/home/me/.wt/fix-it";
  chat.harness = "gemini";
  chat.model = "pro";
  // The last activity, 9, now stands as the export's updated time in place of 5.
  chat.last_activity = 9;
  ExportMeta meta = export_meta_of(chat, &worktree, "/home/me/app/", "");
  EXPECT_EQ(meta, (ExportMeta{"Fix it", "app", "fix-it", "lumo/fix-it", "Antigravity", "pro", 1, 9,
                              "/home/me/app/", "/home/me/.wt/fix-it", ""}));

  Workspace root = worktree;
  // An implicit workspace is exported as if there were none: its name, branch and directory are
  // all ignored.
  root.implicit = true;
  meta = export_meta_of(chat, &root, "/home/me/app", "");
  EXPECT_EQ(meta.workspace, "");
  EXPECT_EQ(meta.branch, "");
  EXPECT_EQ(meta.cwd, "/home/me/app");
}

TEST(ChatSearch, LastPathComponent) {
  // Trailing slashes are skipped, but a path that ends in "." or ".." has no name and gives an
  // empty string, not the component before it.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/me/app", "app"},
      {"/home/me/app//", "app"},
      {"app", "app"},
      {"/", ""},
      {"", ""},
      {"/home/..", ""},
      {"/a/.", ""},
      {"/a/b c", "b c"},
  };
  for (const auto& [path, name] : cases)
    EXPECT_EQ(last_path_component(path), name) << path;
}

TEST(ChatSearch, ForkAndHit) {
  ASSIGN_OR_FAIL(auto chat, parse_session_json(
                                R"({"id":"s2","folder":"/p","harness":"claude","created":1,"updated":2})"));
  // The session is embedded exactly as session_response writes it, so both texts have to change
  // together.
  EXPECT_EQ(chat_fork_response({chat, std::nullopt, {}}),
            R"({"session":)" + session_response(chat) + R"(,"draft":null,"attachments":[]})");
  EXPECT_EQ(chat_fork_response({chat, "try again", {"/p/a.png", "/p/b.txt"}}),
            R"({"session":)" + session_response(chat) +
                R"(,"draft":"try again","attachments":["/p/a.png","/p/b.txt"]})");

  // A hit without a line writes null, and the score covers the full unsigned 32-bit range.
  EXPECT_EQ(hit_to_value({"parse_args", "function", "src/cli.rs", std::nullopt, 4294967295u}).dump(),
            R"({"name":"parse_args","kind":"function","path":"src/cli.rs","line":null,"score":4294967295})");
  EXPECT_EQ(hit_to_value({"Cli", "type", "src/cli.rs", 12, 3}).dump(),
            R"({"name":"Cli","kind":"type","path":"src/cli.rs","line":12,"score":3})");
}

}  // namespace
}  // namespace lumo::records
