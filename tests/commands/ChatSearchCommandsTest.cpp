#include "commands/ChatSearchCommands.h"

#include "CommandFixture.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatSearch.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
using store::SearchProject;
using testing::make_invocation;
using testing::ReplyRecorder;

TEST(ChatSearchCommands, ProjectsComeFromTheRecentProjectsSetting) {
  const ordered_json config = ordered_json::parse(R"({"recent_projects":[
      {"folder":"/p/one","name":"One"},
      {"folder":"/p/two"},
      {"folder":"/p/three","name":3},
      "junk",
      {"name":"Four","folder":"/p/four","extra":true}]})");
  struct Row {
    std::optional<std::string_view> folder;
    std::vector<SearchProject> projects;
  };
  const Row rows[] = {
      // Listed without a text name: searched under an empty name.
      {std::nullopt, {{"/p/one", "One"}, {"/p/two", ""}, {"/p/three", ""}, {"/p/four", "Four"}}},
      {"/p/four", {{"/p/four", "Four"}}},
      {"/p/two", {{"/p/two", ""}}},
      // Not listed: named by its last path component.
      {"/else/where/", {{"/else/where/", "where"}}},
      {"/else/there", {{"/else/there", "there"}}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(search_projects(platform::settings_from(config), row.folder), row.projects)
        << row.folder.value_or("(all)");
  EXPECT_THAT(search_projects(platform::settings_from(ordered_json::object()), std::nullopt), ::testing::IsEmpty());
  EXPECT_THAT(search_projects(platform::settings_from(ordered_json::parse(R"({"recent_projects":{}})")), std::nullopt),
              ::testing::IsEmpty());
}

class ChatSearchCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_chat_search_commands(*registry);
  }

  void chat(const std::string& project, const std::string& sid, std::uint64_t updated) {
    records::Session s;
    s.id = sid;
    s.folder = project;
    s.harness = "claude";
    s.title = "Chat " + sid;
    s.created = 1;
    s.updated = updated;
    store::save_session(data, project, s);
  }

  testing::TempDir one;
  testing::TempDir two;
};

TEST_F(ChatSearchCommandsTest, SearchesTheRecentProjectsOrTheOneAskedFor) {
  const std::string a = one.path().string();
  const std::string b = two.path().string();
  ASSERT_TRUE(data.write_config_value(
      "recent_projects",
      ordered_json::array({{{"folder", a}, {"name", "One"}}, {{"folder", b}, {"name", "Two"}}})));
  chat(a, "a1", 10);
  chat(b, "b1", 20);

  auto all = call("chat_search", R"({"query":"chat","folder":null})");
  ASSERT_TRUE(all.ok) << all.body;
  auto value = ordered_json::parse(all.body);
  EXPECT_EQ(value["chats"].size(), 2u);
  EXPECT_EQ(value["chats"][0]["sid"], "b1");
  EXPECT_EQ(value["chats"][0]["project"], "Two");
  EXPECT_EQ(value["voice"], ordered_json::array());
  EXPECT_EQ(value["total_voice"], 0);

  auto only =
      call("chat_search", ordered_json{{"query", ""}, {"folder", a}, {"limit", 0}, {"voice", true}}.dump());
  ASSERT_TRUE(only.ok) << only.body;
  EXPECT_EQ(only.body,
            R"({"chats":[{"folder":")" + a +
                R"(","project":"One","sid":"a1","title":"Chat a1","harness":"claude","workspace":"",)"
                R"("updated":10,"archived":false,"hidden":false}],"messages":[],"total_messages":0,)"
                R"("voice":[],"total_voice":0,"unsearched_chats":0})");

  auto bad = call("chat_search", R"({"folder":"x"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body,
            "invalid args `query` for command `chat_search`: command chat_search missing required key query");
}

// A search reads at most 64 MiB of transcripts: one past that says how many chats it left
// unsearched, so the page does not show the matches it found as all there are.
TEST_F(ChatSearchCommandsTest, ASearchPastItsBudgetSaysWhichChatsItLeftOut) {
  const std::string a = one.path().string();
  constexpr std::uint64_t kEight = 8ull << 20;  // the largest transcript searched
  const std::string line = R"({"kind":"user","text":"find me"})"
                           "\n";
  for (int i = 0; i < 10; ++i) {
    const std::string sid = "c" + std::to_string(i);
    chat(a, sid, 100 - static_cast<std::uint64_t>(i));  // c0 newest
    // The match first, then zeros (no line feed) to the size, sparse on the disk.
    const auto file = *store::session_dir(data, a, sid) / "transcript.jsonl";
    testing::write_text(file, line);
    std::filesystem::resize_file(file, i == 9 ? kEight + 1 : kEight);
  }
  auto reply = call("chat_search", ordered_json{{"query", "find"}, {"folder", a}}.dump());
  ASSERT_TRUE(reply.ok) << reply.body.substr(0, 300);
  auto value = ordered_json::parse(reply.body);
  // Eight fill the budget; the ninth would pass it, the tenth is too large on its own.
  EXPECT_EQ(value["total_messages"], 8);
  EXPECT_EQ(value["unsearched_chats"], 2);

  auto within = call("chat_search", ordered_json{{"query", "find"}, {"folder", two.path().string()}}.dump());
  ASSERT_TRUE(within.ok);
  EXPECT_EQ(ordered_json::parse(within.body)["unsearched_chats"], 0);
}

TEST_F(ChatSearchCommandsTest, ExportRowsAnswersTheChatOrThatItIsGone) {
  const std::string a = one.path().string();
  chat(a, "a1", 10);
  auto gone = call("chat_export_rows", ordered_json{{"folder", a}, {"sid", "nope"}}.dump());
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.body, "That chat is gone.");

  auto rows = call("chat_export_rows", ordered_json{{"folder", a}, {"sid", "a1"}}.dump());
  ASSERT_TRUE(rows.ok) << rows.body;
  auto value = ordered_json::parse(rows.body);
  EXPECT_EQ(value["meta"]["title"], "Chat a1");
  EXPECT_EQ(value["meta"]["agent"], "Claude Code");
  EXPECT_EQ(value["meta"]["home"], home.path().string());
  EXPECT_EQ(value["rows"], ordered_json::array());

  // The head names the file the save dialog offers: a key in the title stays out of it.
  ASSERT_TRUE(store::update_session(data, a, "a1", [](records::Session& s) {
    s.title = "Use sk-ant-api03-abcdefghijklmnopqrstuvwx here";
    return store::Save::Yes;
  }));
  auto head = call("chat_export_rows", ordered_json{{"folder", a}, {"sid", "a1"}, {"head", true}}.dump());
  ASSERT_TRUE(head.ok) << head.body;
  EXPECT_EQ(ordered_json::parse(head.body)["meta"]["title"], "Use sk-ant-api03-•••• here");
}

TEST_F(ChatSearchCommandsTest, ExportRowsSkipsATranscriptLineNestedTooDeep) {
  const std::string a = one.path().string();
  chat(a, "a1", 10);
  auto transcript = store::chat_transcript_path(data, a, "a1");
  ASSERT_TRUE(transcript);
  testing::write_text(*transcript, std::string(30'000, '[') + std::string(30'000, ']') + "\n" +
                                       R"({"kind":"user","text":"hi"})" + "\n");
  auto rows = call("chat_export_rows", ordered_json{{"folder", a}, {"sid", "a1"}}.dump());
  ASSERT_TRUE(rows.ok) << rows.body;
  EXPECT_EQ(ordered_json::parse(rows.body)["rows"], ordered_json::parse(R"([{"kind":"user","text":"hi"}])"));
}

// A long chat comes in pages of whole lines, none much over the page's size, that together hold
// every row once.
TEST_F(ChatSearchCommandsTest, ExportRowsOfALongChatComeInPages) {
  const std::string a = one.path().string();
  chat(a, "a1", 10);
  auto transcript = store::chat_transcript_path(data, a, "a1");
  ASSERT_TRUE(transcript);
  const std::string text(1000, 'w');
  std::string lines;
  const int count = 10'000;  // about 10 MB: three pages
  for (int i = 0; i < count; ++i)
    lines += ordered_json{{"kind", "agent"}, {"n", i}, {"text", text}}.dump() + "\n";
  testing::write_text(*transcript, lines);

  int seen = 0;
  std::size_t pages = 0;
  ordered_json args{{"folder", a}, {"sid", "a1"}};
  for (;;) {
    auto reply = call("chat_export_rows", args.dump());
    ASSERT_TRUE(reply.ok) << reply.body.substr(0, 200);
    EXPECT_LE(reply.body.size(), store::kExportPageBytes + 64 * 1024);
    auto page = ordered_json::parse(reply.body);
    ++pages;
    for (const auto& row : page["rows"]) EXPECT_EQ(row["n"], seen++);
    if (page["next"].is_null()) break;
    args["from"] = page["next"];
  }
  EXPECT_EQ(seen, count);
  EXPECT_EQ(pages, 3u);
}

}  // namespace
}  // namespace lumo::commands
