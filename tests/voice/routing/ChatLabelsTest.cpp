// The voice's one-line cut, its chat labels and a transcript's exchanges, on chats stored in a
// temp HOME.
#include "voice/routing/ChatLabels.h"

#include "ShopChats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::voice::routing {
namespace {

using Json = nlohmann::ordered_json;

// Checks how chat text is shortened and labelled for speech. The first two tests are tables over
// plain strings: one for the one-line cut, one for pairing requests with replies in raw transcript
// lines. The label tests use chats stored on disk, and their expected titles follow the same
// joining and cutting.
TEST(OneLineCut, WordsJoinedAndCutByCharacters) {
  // The limit counts characters after blanks are joined, and the ellipsis comes on top of it:
  // "abcdef" at 3 gives three letters plus the ellipsis, at 6 it is unchanged. Letters of two
  // bytes count as one and are never split.
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  } cases[] = {
      {"  a\n\tb  ", 10, "a b"},
      {"abcdef", 3, "abc\u2026"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 60, "abcdef"},
      {"ab cd", 3, "ab \u2026"},  // the space before the ellipsis stays
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},
      {"", 5, ""},
      {" \u3000\u2028\u00a0 ", 0, ""},
      {"x", 0, "\u2026"},
      {"a\u2003b\u0085c", 10, "a b c"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line_cut(c.text, c.limit), c.cut) << c.text << " / " << c.limit;
}

TEST(ChatExchanges, RequestsWithTheirLastReplies) {
  auto line = [](std::string_view kind, std::string_view text) {
    // dump() escapes line breaks inside the text, so each entry stays on one line of the
    // transcript.
    return Json{{"kind", kind}, {"text", text}}.dump() + "\n";
  };
  // A user or handoff entry opens an exchange, and the last agent text that isn't blank becomes
  // its reply: "a", "one", "two" gives a with two. Agent text before the first request is dropped,
  // as are broken lines, other kinds and a user entry without text.
  struct Case {
    std::string name;
    std::string lines;
    std::vector<Exchange> exchanges;
  } cases[] = {
      {"user agent user", line("user", "a") + line("agent", "b") + line("user", "c"), {{"a", "b"}, {"c", ""}}},
      {"agent first", line("agent", "early") + line("user", "a"), {{"a", ""}}},
      {"blank agent", line("user", "a") + line("agent", "x") + line("agent", "  \n"), {{"a", "x"}}},
      {"two agents", line("user", "a") + line("agent", "one") + line("agent", "two"), {{"a", "two"}}},
      {"handoff", line("handoff", "  go on "), {{"(handed over from another agent) go on", ""}}},
      {"cut first line", "ext\":\"tail\"}\n" + line("user", "a"), {{"a", ""}}},
      {"crlf and no end", "{\"kind\":\"user\",\"text\":\"a\"}\r\n{\"kind\":\"user\",\"text\":\"b\"}", {{"a", ""}, {"b", ""}}},
      {"markers out", line("user", "a") + line("agent", "Done.\nLUMO-SAY: done"), {{"a", "Done."}}},
      {"other kinds", line("tool", "t") + line("user", "a") + line("error", "e") + Json{{"kind", "user"}}.dump(), {{"a", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_last_request_text(c.lines), c.exchanges) << c.name;
}

using ChatLabelsTest = ShopChats;

TEST_F(ChatLabelsTest, LabelsFromTheStoredChat) {
  // An unknown chat id still gets a label, with the same title as a chat whose own title is blank.
  EXPECT_EQ(chat_label_for_voice(data, shop.string(), "missing"), "shop/root \"New session\"");
  EXPECT_EQ(chat_label_for_voice(data, shop.string(), chat("fix  the\nlogin").id), "shop/root \"fix the login\"");
  EXPECT_EQ(chat_label_for_voice(data, shop.string(), chat("   ").id), "shop/root \"New session\"");
  const std::string long_title(70, 't');
  // The title is cut at 60 characters: of 70, the first 60 stay and the ellipsis follows.
  EXPECT_EQ(chat_label_for_voice(data, shop.string(), chat(long_title).id),
            "shop/root \"" + std::string(60, 't') + "\u2026\"");
  // The root folder has no last name, so nothing stands before the slash.
  EXPECT_EQ(chat_label_for_voice(data, "/", "missing"), "/root \"New session\"");
}

TEST_F(ChatLabelsTest, RecentLabelOnlyFromTheRecentProjects) {
  const records::Session s = chat("Checkout");
  EXPECT_EQ(recent_chat_label(data, s.id), std::nullopt) << "no settings";
  const std::filesystem::path other = home / "work" / "other";
  std::filesystem::create_directories(other);
  // The write has to succeed, or the empty result below would only repeat the case without
  // settings.
  ASSERT_TRUE(data.write_config_value("recent_projects", Json::array({Json{{"folder", other.string()}}})));
  EXPECT_EQ(recent_chat_label(data, s.id), std::nullopt) << "the chat's project is not listed";
  // An entry without a folder and one for another project come first; neither may end the search
  // before the chat's own project.
  ASSERT_TRUE(data.write_config_value(
      "recent_projects", Json::array({Json{{"name", 7}}, Json{{"folder", other.string()}}, Json{{"folder", shop.string()}}})));
  EXPECT_EQ(recent_chat_label(data, s.id), "shop/root \"Checkout\"");
  // A string where the list belongs gives no label, though the same chat had one a moment ago.
  ASSERT_TRUE(data.write_config_value("recent_projects", "shop"));
  EXPECT_EQ(recent_chat_label(data, s.id), std::nullopt) << "no list";
}

}  // namespace
}  // namespace lumo::voice::routing
