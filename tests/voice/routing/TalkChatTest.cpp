// The talk chat, the router's verdict read into a decision, loose chat names and unique labels.
#include "voice/routing/TalkChat.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumo::voice::routing {
namespace {

snapshot::RouteCandidate candidate(std::string project, std::string workspace) {
  snapshot::RouteCandidate made;
  made.project = std::move(project);
  made.workspace = std::move(workspace);
  return made;
}

TEST(UniqueChatLabels, SharedLabelsNumberedInOrder) {
  EXPECT_EQ(unique_chat_labels({candidate("app", "root")}), (std::vector<std::string>{"app/root"}));
  EXPECT_EQ(unique_chat_labels({candidate("app", "root"), candidate("web", "login"), candidate("app", "root"),
                                candidate("app", "root")}),
            (std::vector<std::string>{"app/root#1", "web/login", "app/root#2", "app/root#3"}));
  EXPECT_TRUE(unique_chat_labels({}).empty());
}

TEST(FindChatByName, WholeLabelOrUniqueWorkspacePart) {
  const std::vector<std::string> names{"app/root#1", "app/root#2", "web/login"};
  struct Case {
    std::string text;
    std::optional<std::string> found;
  } cases[] = {
      {"LOGIN", "web/login"}, {"x/login", "web/login"}, {"APP/ROOT#2", "app/root#2"},
      {" web/login ", "web/login"}, {"root", std::nullopt}, {"nothing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_chat_by_name(names, c.text), c.found) << c.text;
}

TEST(ResolveRouteDecision, VerdictWordsAndNames) {
  const std::vector<std::string> names{"app/root", "web/login"};
  const RouteState talk_a{"A", "B", false};
  const RouteState talk_a_same{"A", "A", true};
  const RouteState none_back{std::nullopt, "B", false};
  const RouteState none_front{std::nullopt, "B", true};
  const RouteState nothing_at_all{};
  struct Case {
    std::string label;
    RouteState state;
    std::string request;
    RouteDecision decision;
  } cases[] = {
      {"unnamed", talk_a, "put it here", RouteDecision::ask({"A", "B"})},
      {"unnamed", talk_a, "put it there", RouteDecision::route("A")},
      {"unnamed", talk_a_same, "put it here", RouteDecision::route("A")},
      {"unnamed", none_back, "fix it", RouteDecision::ask({})},
      {"unnamed", none_front, "fix it", RouteDecision::route("B")},
      {"unnamed", nothing_at_all, "fix it", RouteDecision::ask({})},
      {"no_request", talk_a, "", RouteDecision::nothing()},
      {"unclear", talk_a, "", RouteDecision::ask({})},
      {"", talk_a, "", RouteDecision::ask({})},
      {"Unnamed", talk_a, "", RouteDecision::ask({})},  // verdict words are lower case only
      {"LOGIN", talk_a, "", RouteDecision::route("web/login")},
      {"shop/cart", talk_a, "", RouteDecision::ask({})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_route_decision(c.label, names, c.state, c.request), c.decision) << c.label << " " << c.request;
}

TEST(DeicticRequest, WholeEnglishWordsOtherScriptsAnywhere) {
  for (std::string_view text : {"do this", "Here please", "THIS ONE", "ingenious", "\u092F\u0939\u093E\u0901 \u0930\u0916\u094B",
                                "\u0C87\u0CB2\u0CCD\u0CB2\u0CBF", "\u098F\u0996\u09BE\u09A8\u09C7", "yahaan", "\xff this"})
    EXPECT_TRUE(is_deictic_request(text)) << text;
  for (std::string_view text : {"a thistle", "there", "", "hereby"})
    EXPECT_FALSE(is_deictic_request(text)) << text;
}

TEST(TalkChatRecord, ReplacedAndEnded) {
  replace_talk_chat(TalkChat{"/work/app", "s1"});
  EXPECT_EQ(viewed_chat(), (TalkChat{"/work/app", "s1"}));
  std::thread other([] { replace_talk_chat(TalkChat{"/work/web", "s2"}); });
  other.join();
  EXPECT_EQ(viewed_chat(), (TalkChat{"/work/web", "s2"}));
  replace_talk_chat(std::nullopt);  // muted: the talk chat ended
  EXPECT_EQ(viewed_chat(), std::nullopt);
}

}  // namespace
}  // namespace lumo::voice::routing
