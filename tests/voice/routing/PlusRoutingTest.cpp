// The plus mode's pieces that decide alone: the two router verdicts merged, the decision in code,
// and the "Not sent" answers.
#include "voice/routing/PlusRouting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::routing {
namespace {

using R = live::RouteDecision;

// Each chat built here carries the same about text, so the tests tell chats apart by sid, title,
// project and workspace alone.
snapshot::RouteCandidate route_chat(std::string project, std::string workspace, std::string sid,
                                    std::string title) {
  snapshot::RouteCandidate made;
  made.project = std::move(project);
  made.workspace = std::move(workspace);
  made.sid = std::move(sid);
  made.title = std::move(title);
  made.about = "worked on it";
  return made;
}

// An absent verdict gives way to the other one, and two equal verdicts pass through as they are.
// Two that differ become a question listing the first verdict's targets, then the second's. Only
// neighbouring repeats are dropped: a, b then b gives a, b, while b, a then b gives b, a, b.
TEST(PlusRoutingTest, VerdictsMergeIntoOneOrAQuestionAmongBoth) {
  struct Case {
    std::optional<R> first;
    std::optional<R> second;
    std::optional<R> merged;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, std::nullopt},
      {R::route("a"), std::nullopt, R::route("a")},
      {std::nullopt, R::nothing(), R::nothing()},
      {R::route("a"), R::route("a"), R::route("a")},
      {R::ask({}), R::route("web/login"), R::ask({"web/login"})},  // "unclear" beside a route asks about it
      {R::route("a"), R::route("b"), R::ask({"a", "b"})},
      {R::ask({"a", "b"}), R::route("b"), R::ask({"a", "b"})},       // a repeat next to itself once
      {R::ask({"b", "a"}), R::ask({"b"}), R::ask({"b", "a", "b"})},  // repeats further apart stay
      {R::nothing(), R::route("a"), R::ask({"a"})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(merge_route_decisions(c.first, c.second), c.merged);
}

// The steps run in a fixed order: the given target, then a chat title found in the text, then the
// current chat, and last a question with no targets.
TEST(PlusRoutingTest, CodeDecidesByTheTargetTheNamedChatOrTheActiveOne) {
  snapshot::RouteCandidates candidates;
  candidates.active = {route_chat("shop", "cart", "s-cart", "Cart totals"),
                       route_chat("web", "login", "s-login", "Login form")};
  // The text names no chat and no current chat is set, so only the target can produce this route.
  // The spaces around it show that it is trimmed before the lookup.
  EXPECT_EQ(code_route_decision(candidates, "anything", " s-login "), R::route("s-login"));
  // The title is stored as "Cart totals", so the match ignores case.
  EXPECT_EQ(code_route_decision(candidates, "the cart totals", std::nullopt), R::route("s-cart"));
  EXPECT_EQ(code_route_decision(candidates, "something else", std::nullopt), R::ask({}));
  // With a current chat set, the same text that led to a question above now routes. A target that
  // matches no chat is passed over and does not end the decision.
  candidates.current = "s-login";
  EXPECT_EQ(code_route_decision(candidates, "something else", "not-a-chat"), R::route("s-login"));
}

TEST(PlusRoutingTest, TheUnsureAnswersNameTheOfferedChats) {
  snapshot::RouteCandidates candidates;
  candidates.active = {route_chat("shop", "cart", "s-cart", "Cart totals")};
  // A route needs no explanation, so the object stays empty and has no status key at all.
  EXPECT_EQ(plus_unsure_texts(R::route("s-cart"), candidates), nlohmann::ordered_json::object());
  EXPECT_EQ(plus_unsure_texts(R::nothing(), candidates)["status"],
            "Not sent \u2014 that doesn't look like a request for a chat. Just answer the user.");
  // The id "gone" matches no candidate and is left out of the question. The chat that is known
  // appears as project/workspace and its quoted title.
  EXPECT_EQ(plus_unsure_texts(R::ask({"s-cart", "gone"}), candidates)["status"],
            "Not sent. Lumo isn't sure which chat this is for \u2014 ask the user: shop/cart \"Cart "
            "totals\"? Then call "
            "send_claude again with the chat they choose as target.");
  // When none of the offered ids is known there is nothing to name, so a general question takes
  // the place of the list.
  EXPECT_EQ(
      plus_unsure_texts(R::ask({"gone"}), candidates)["status"],
      "Not sent. Lumo isn't sure which chat this is for \u2014 ask the user: which chat they mean? Then call "
      "send_claude again with the chat they choose as target.");
}

}  // namespace
}  // namespace lumo::voice::routing
