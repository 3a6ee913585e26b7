// The voice's list_targets and find_target tools through the dispatcher, over real chat records of
// two recent projects and their open GitHub items as the fake `gh` of tests/fakes/gh lists them.
#include "voice/tools/FindTarget.h"

#include "../live/LiveRig.h"
#include "platform/ProgramContext.h"
#include "store/ChatStore.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace lumo::voice::routing {
namespace {

using Json = nlohmann::ordered_json;

// Runs list_targets and find_target against two stored projects, shop and blog, with GitHub items
// supplied by a scripted gh program. SetUp writes the config, the chats and the gh rules, and call
// then sends one tool request and returns its parsed answer. Most answers depend on the active
// chat, so a test activates one before it asks.
class FindTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("GH_FAKE_DIR", gh_dir.path().c_str(), 1);
    std::filesystem::create_directories(shop);
    std::filesystem::create_directories(blog);
    // The target list is expected in this order too: shop's entries come before blog's.
    rig.write_config(Json{{"recent_projects", Json::array({Json{{"folder", shop}, {"name", "shop"}},
                                                           Json{{"folder", blog}, {"name", "blog"}}})}});
    save(shop, "s-login", "Login form", "fixing the login", 300);
    save(blog, "s-cart", "Cart totals", "adding up the totals", 200);
    // With neither title nor about, this chat is listed as "New session" with "no turns yet", and
    // it serves later as the empty current chat.
    save(blog, "s-new", "", "", 100);
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before any test can start gh. The rules name no folder, which is why pull request 42 and
    // issue 7 turn up under both projects.
    std::ofstream(gh_dir / "rules.json")
        << Json::array({
                           Json{{"args", {"pr", "list"}},
                                {"json", Json::array({Json{{"number", 42},
                                                           {"title", "Add dark mode"},
                                                           {"body", ""},
                                                           {"url", "https://github.com/o/r/pull/42"},
                                                           {"headRefName", "dark"}}})}},
                           Json{{"args", {"issue", "list"}},
                                {"json", Json::array({Json{{"number", 7},
                                                           {"title", "Crash on start"},
                                                           {"body", ""},
                                                           {"url", "https://github.com/o/r/issues/7"}}})}},
                       })
               .dump();
  }
  // The variable belongs to the whole process, so it is removed before the temporary folder it
  // names goes away.
  void TearDown() override { ::unsetenv("GH_FAKE_DIR"); }

  void save(const std::string& folder, std::string id, std::string title, std::string about,
            std::uint64_t updated) {
    records::Session chat;
    chat.id = std::move(id);
    chat.folder = folder;
    chat.harness = "claude";
    chat.status = "idle";
    chat.title = std::move(title);
    // An empty about leaves the field unset instead of storing an empty string.
    if (!about.empty()) chat.about = std::move(about);
    chat.updated = updated;
    store::save_session(rig.data, folder, chat);
  }

  // The answer of one call by the voice of several chats (or by `sid`'s own voice).
  Json call(const char* tool, Json args, std::optional<std::string> sid = std::nullopt) {
    // Each call builds its own dispatcher, while the rig and the GitHub lister are shared by all
    // calls of a test. The last part is a callback into github, which must therefore outlive the
    // dispatcher.
    live::VoiceToolDispatch dispatch{live::VoiceToolParts{
        live::ToolAnswerParts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics},
        rig.runtime,
        rig.relays,
        rig.agent_parts,
        live::ScreenshotToolParts{rig.windows, rig.no_active_chat, {}},
        {},
        nullptr,
        live::no_voice_session_chats(),
        &rig.delivery,
        nullptr,
        nullptr,
        [this](const std::string& folder) { return github.github_items_list(folder); }}};
    // Without a sid the voice gets the router key and no chat. With one, the same id is both the
    // voice's key and its chat.
    const live::VoiceContext voice = rig.context(sid ? *sid : std::string(live::kRouterKey), sid);
    // Ids run c1, c2 and so on within a test, so the lookup below picks the answer to this very
    // call.
    const std::string id = "c" + std::to_string(++calls);
    dispatch.dispatch_voice_tool_call(voice, tool, id, std::move(args));
    const std::string answer = rig.tool_answers(1).at(id);
    // The recorded answer has a prefix ending in a colon and a space. The JSON starts two
    // characters after the first such pair, so later pairs inside the JSON do no harm.
    return Json::parse(answer.substr(answer.find(": ") + 2));
  }

  // Members are built in declaration order and destroyed in reverse. The rig comes first because
  // the project paths, git, gh_lookups and github all use it.
  live::LiveRig rig;
  lumo::testing::TempDir gh_dir;
  const std::string shop = (rig.home / "work" / "shop").string();
  const std::string blog = (rig.home / "work" / "blog").string();
  workspace::GitRunner git{base::Clock::system(), rig.log};
  // The fake gh first on the search path, as it is at each lookup.
  struct GhLookups final : platform::ProgramLookups {
    live::LiveRig& rig;
    explicit GhLookups(live::LiveRig& r) : rig(r) {}
    // The context is made anew at each lookup. The fake's folder goes in front of the native
    // search path, so its gh is found before an installed one, while other programs are still
    // found as usual.
    platform::ProgramContext program_context() const override {
      auto context = platform::ProgramContext::native(nullptr, rig.clock, rig.log);
      context.search_path = std::string(LUMO_FAKES_DIR) + "/gh:" + context.search_path;
      return context;
    }
  } gh_lookups{rig};
  // The options keep a pointer to gh_lookups, so that member has to be declared above this one.
  // Limits are timed by the system clock, whereas the rest uses the rig's clock.
  workspace::GithubCli github{
      rig.data,
      git,
      nullptr,
      rig.clock,
      rig.log,
      workspace::GithubCli::Options{.context = &gh_lookups,
                                    .limit_clock = &base::Clock::system()}};
  int calls = 0;
};

TEST_F(FindTargetTest, ListTargetsGivesTheRoutableChatsWithTheOpenGithubItems) {
  // The active chat decides the CURRENT line at the end of the text; it does not move that chat up
  // the list.
  rig.active_chat.activate_chat(blog, "s-cart");
  const std::string text = call("list_targets", Json::object()).at("targets").get<std::string>();
  EXPECT_EQ(text,
            "ACTIVE (can be talked to now \u2014 route here):\n"
            "  \u2022 shop/root [claude] \"Login form\" \u2014 fixing the login (id s-login)\n"
            "  \u2022 blog/root [claude] \"Cart totals\" \u2014 adding up the totals (id s-cart)\n"
            "  \u2022 blog/root [claude] \"New session\" \u2014 no turns yet (id s-new)\n"
            "OPEN ON GITHUB (start a session from one with start_from, after the user confirms):\n"
            "  \u2022 shop pr #42 \"Add dark mode\"\n"
            "  \u2022 shop issue #7 \"Crash on start\"\n"
            "  \u2022 blog pr #42 \"Add dark mode\"\n"
            "  \u2022 blog issue #7 \"Crash on start\"\n"
            "PROJECTS:\n"
            "  \u2022 shop\n"
            "  \u2022 blog\n"
            "CURRENT: blog/root \"Cart totals\" (id s-cart)\n");
  // A chat's own voice has no list of targets.
  EXPECT_TRUE(call("list_targets", Json::object(), std::string("s-login")).contains("error"));
}

TEST_F(FindTargetTest, FindTargetNamesAChatOrAGithubItemToStartFrom) {
  rig.active_chat.activate_chat(blog, "s-cart");
  const Json current = Json{{"id", "s-cart"}, {"name", "blog/root"}, {"title", "Cart totals"}};

  Json named = call("find_target", Json{{"query", "the login form"}});
  EXPECT_EQ(named.at("decision"), "route");
  EXPECT_EQ(named.at("note"), "Named: shop/root \"Login form\".");
  EXPECT_EQ(named.at("target"), (Json{{"id", "s-login"}, {"name", "shop/root"}, {"title", "Login form"}}));
  EXPECT_EQ(named.at("current"), current);

  // A spoken number: the current chat's project settles which pull request 42.
  Json numbered = call("find_target", Json{{"query", "pull request 42"}});
  // Both projects have a pull request 42. The active chat s-cart is in blog, so blog's is chosen
  // and no options are left to ask about.
  EXPECT_EQ(numbered.at("decision"), "start");
  EXPECT_EQ(numbered.at("target"), (Json{{"project", "blog"},
                                         {"kind", "pr"},
                                         {"number", 42},
                                         {"title", "Add dark mode"},
                                         {"url", "https://github.com/o/r/pull/42"},
                                         {"branch", "dark"}}));
  EXPECT_EQ(numbered.at("options"), Json::array());
  EXPECT_EQ(numbered.at("current"), current);

  // No chat is named: the titles of the open items are looked at, and the user is asked.
  Json by_title = call("find_target", Json{{"query", "the crash"}});
  // Only the title "Crash on start" fits these words, and both projects list that issue. The
  // answer is thus a question with two options, and shop's issue is the target even though the
  // current chat is in blog.
  EXPECT_EQ(by_title.at("decision"), "ask_start");
  EXPECT_EQ(by_title.at("target").at("project"), "shop");
  EXPECT_EQ(by_title.at("options").size(), 2u);

  Json nothing = call("find_target", Json{{"query", "something else entirely"}});
  EXPECT_EQ(nothing.at("decision"), "none");
  EXPECT_EQ(nothing.at("note"), "No session matches \u2014 stay on the current one and say so.");
  // With no match the target key is left out altogether, not set to null.
  EXPECT_FALSE(nothing.contains("target"));

  // A new, empty current chat takes words that name no chat; GitHub is then not looked at.
  rig.active_chat.activate_chat(blog, "s-new");
  Json empty_current = call("find_target", Json{{"query", "the crash"}});
  // The same words gave ask_start while s-cart was active. Now the current chat s-new has no turns
  // yet, so it takes the request itself.
  EXPECT_EQ(empty_current.at("decision"), "route");
  EXPECT_EQ(empty_current.at("target").at("id"), "s-new");

  EXPECT_TRUE(
      call("find_target", Json{{"query", "the login form"}}, std::string("s-login")).contains("error"));
}

}  // namespace
}  // namespace lumo::voice::routing
