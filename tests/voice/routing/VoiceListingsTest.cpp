// The one voice's listings: the chats its words name with their state, tasks and headline, the
// requests in flight, the chats' digest lines and the projects offered for a new chat.
#include "voice/routing/VoiceListings.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "snapshot/RouteCandidates.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/ProjectNoteFile.h"
#include "voice/live/ProjectCandidates.h"
#include "voice/routing/RouterDecision.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::voice::routing {
namespace {

using Json = nlohmann::ordered_json;

TEST(ChatsNamedInText, WorkspaceWordsInNameOrder) {
  const std::vector<std::string> names{"shop/login", "shop/root", "site/checkout#1", "site/checkout#2", "web/main",
                                       "app/ui", "docs/Handbook", "shop/cart"};
  struct Case {
    std::string words;
    std::vector<std::string> named;
  } cases[] = {
      {"how is checkout and the login doing", {"shop/login", "site/checkout#1", "site/checkout#2"}},
      {"LOGIN please", {"shop/login"}},
      {"the chekout one", {"site/checkout#1", "site/checkout#2"}},  // one slip in a long name
      {"logn", {"shop/login"}},
      {"cars", {}},  // no slip in a name of four characters
      {"cart", {"shop/cart"}},
      {"root main ui", {}},                                          // never "root", "main" or short parts
      {"handbook", {"docs/Handbook"}},
      {"handbooks!", {"docs/Handbook"}},
      {"log-in", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chats_named_in_text(c.words, names, live::char_edit_distance), c.named) << c.words;
}

TEST(PendingEntries, RequestThenStatusInOrder) {
  EXPECT_EQ(pending_entries({}).dump(), "[]");
  EXPECT_EQ(pending_entries({"fix the login", "  add tests "}).dump(),
            Json::array({Json{{"request", "fix the login"}, {"status", "agent still working — NO result yet"}},
                         Json{{"request", "  add tests "}, {"status", "agent still working — NO result yet"}}})
                .dump());
}

class VoiceListingsTest : public ::testing::Test {
 protected:
  VoiceListingsTest() {
    std::filesystem::create_directories(shop);
    std::filesystem::create_directories(site);
  }

  live::RouterChat candidate(const std::filesystem::path& folder, std::string name, std::string title,
                             std::optional<std::string> say = std::nullopt) {
    records::Session made = store::create_session(data, folder.string(), "claude");
    made.title = title;
    made.say = std::move(say);
    store::save_session(data, folder.string(), made);
    live::RouterChat chat;
    chat.router_name = std::move(name);
    chat.chat.project_folder = folder.string();
    chat.chat.project = folder.filename().string();
    chat.chat.sid = made.id;
    chat.chat.title = std::move(title);
    chat.chat.agent = "claude";
    chat.chat.workspace = "root";
    return chat;
  }

  lumo::testing::TempDir home;
  std::filesystem::path shop = home / "work" / "shop";
  std::filesystem::path site = home / "work" / "site";
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(VoiceListingsTest, TasksSummaryOfTheNamedChatsElseTheTalkElseTheActiveChat) {
  const live::RouterChat login = candidate(shop, "shop/login", "Login", "Fixed the form");
  const live::RouterChat checkout = candidate(site, "site/checkout", "Checkout");
  const live::RouterChat cart = candidate(shop, "shop/cart", "Cart");
  store::save_chat_tasks(data, shop.string(), login.chat.sid,
                         {Json{{"title", "check the form"}, {"status", "in_progress"}}});
  const std::string login_tasks = *store::read_chat_tasks(data, shop.string(), login.chat.sid, {});

  // The overview the test sets; the refresh records its folders and finds two chats waiting.
  struct Chats final : TaskSummaryChats {
    explicit Chats(std::vector<std::string> waiting) : waiting(std::move(waiting)) {}
    CandidateOverview overview() override { return shown; }
    std::vector<std::string> refresh_attention(const std::vector<std::string>& folders) override {
      refreshed.push_back(folders);
      return waiting;
    }
    CandidateOverview shown;
    std::vector<std::vector<std::string>> refreshed;
    std::vector<std::string> waiting;
  } chats({login.chat.sid, checkout.chat.sid});
  CandidateOverview& overview = chats.shown;
  std::vector<std::vector<std::string>>& refreshed = chats.refreshed;
  TaskSummaryParts parts{
      .data = data,
      .chats = chats,
      .todos = {}};
  auto summary_chats = [&](std::string_view words) -> std::optional<std::vector<std::string>> {
    std::optional<Json> summary = read_tasks_summary(parts, words);
    if (!summary) return std::nullopt;
    EXPECT_EQ(summary->size(), 1u);
    std::vector<std::string> names;
    for (const Json& entry : summary->at("chats")) names.push_back(entry.at("chat").get<std::string>());
    return names;
  };

  // Working wins over waiting; waiting over idle.
  overview = candidate_overview({login, checkout, cart}, cart.chat.sid, checkout.chat.sid,
                                [&](std::string_view sid) { return sid == login.chat.sid; });
  std::optional<Json> summary = read_tasks_summary(parts, "what about checkout and the login?");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->dump(),
            Json({{"chats", Json::array({Json{{"chat", "shop/login"},
                                              {"state", "working"},
                                              {"tasks", login_tasks},
                                              {"last_headline", "Fixed the form"}},
                                         Json{{"chat", "site/checkout"},
                                              {"state", "waiting on the user"},
                                              {"tasks", "No tasks recorded yet."},
                                              {"last_headline", nullptr}}})}})
                .dump());
  ASSERT_EQ(refreshed.size(), 1u) << "one attention refresh for all the projects";
  EXPECT_EQ(refreshed.front(), (std::vector<std::string>{shop.string(), site.string()}));

  EXPECT_EQ(summary_chats("how is it going"), (std::vector<std::string>{"shop/cart"})) << "the talk chat";
  EXPECT_EQ(read_tasks_summary(parts, "")->at("chats").at(0).at("state"), "not working (idle)");
  overview = candidate_overview({login, checkout, cart}, std::nullopt, checkout.chat.sid, {});
  EXPECT_EQ(summary_chats("how is it going"), (std::vector<std::string>{"site/checkout"})) << "the active chat";
  overview = candidate_overview({login, checkout, cart}, std::string("gone"), std::string("gone too"), {});
  EXPECT_EQ(summary_chats("how is it going"), std::nullopt) << "no chat to choose";
  overview = candidate_overview({}, std::nullopt, std::nullopt, {});
  EXPECT_EQ(summary_chats("login"), std::nullopt) << "no candidates";
}

TEST_F(VoiceListingsTest, TargetsOneDigestLinePerChat) {
  EXPECT_EQ(list_targets_text(data, {}, 0), "No chats yet.");
  const std::vector<live::RouterChat> chats{candidate(shop, "shop/login", "Login"),
                                            candidate(site, "site/checkout", "Checkout"),
                                            candidate(shop, "shop/cart", "Cart")};
  const std::string text = list_targets_text(data, chats, 10'000);
  EXPECT_FALSE(text.ends_with('\n'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t at = 0; at < chats.size(); ++at) {
    EXPECT_EQ(lines[at], live::chat_notes_summary(data, chats[at], 10'000));
    EXPECT_TRUE(lines[at].starts_with("• " + chats[at].router_name + " · agent claude")) << lines[at];
  }
}

TEST_F(VoiceListingsTest, ProjectEntriesCarryTheNotesFirstLine) {
  store::add_project_note_version(data, shop.string(), "\n  A   shop\twith  tabs  \nsecond line", std::nullopt, "x");
  store::add_project_note_version(data, site.string(), std::string(200, 'n'), std::nullopt, "x");
  const std::filesystem::path bare = home / "work" / "bare";
  std::filesystem::create_directories(bare);
  EXPECT_EQ(snapshot::latest_project_note(data, site.string()), std::string(159, 'n') + "\u2026");
  EXPECT_EQ(project_entries(data, {{"Shop", shop.string()}, {"site", site.string()}, {"bare", bare.string()}}).dump(),
            Json::array({Json{{"name", "Shop"}, {"note", "A shop with tabs"}},
                         Json{{"name", "site"}, {"note", std::string(159, 'n') + "\u2026"}},
                         Json{{"name", "bare"}, {"note", ""}}})
                .dump());
  EXPECT_EQ(project_entries(data, {}).dump(), "[]");
}

}  // namespace
}  // namespace lumo::voice::routing
