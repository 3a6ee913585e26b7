/*
 * Checks how a spoken name, two deciders' answers, a stop request and a cached set of summaries
 * become decisions about chats. The functions under test get their whole input as arguments, times
 * included, so no clock or router runs here. kChats and label_decision serve the tests of names
 * and of routing; the resolver is handed label_decision and reads the label through it. The stop
 * and summary tests build their own data, with values placed on both sides of a limit.
 */
#include "voice/live/RouteTargets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::voice::live {
namespace {

// The names are picked to collide: two end in "root", and "web/login#2" differs from "web/login"
// by its number alone, so a bare last part can fit two chats.
const std::vector<std::string> kChats{"api/root", "web/login", "web/login#2", "docs/root"};

// The routing's own reading of a label, with "web/login" as the context's chat.
RouteDecision label_decision(std::string_view label) {
  // An empty question names no chat; the resolver can still add the other decider's chat to it.
  if (label == "unclear" || label.empty()) return RouteDecision::ask({});
  if (label == "no_request") return RouteDecision::nothing();
  // "unnamed" counts as an answer, not as a failure: it stands for the context's chat and can
  // agree with the other decider.
  if (label == "unnamed") return RouteDecision::route("web/login");
  // The label goes through the same name search as spoken words, so a label that fits two chats,
  // such as "root", ends in the empty question below.
  if (auto name = find_chat_by_name(kChats, label)) return RouteDecision::route(*name);
  return RouteDecision::ask({});
}

TEST(RouteTargetsTest, FindChatByName) {
  struct Case {
    std::string spoken;
    std::optional<std::string> found;
  } cases[] = {
      {"  API/ROOT ", "api/root"},
      {"docs/root", "docs/root"},
      {"root", std::nullopt},       // api/root and docs/root both end so
      {"other/docs", std::nullopt},  // no "docs" chat part
      {"x/LOGIN", std::nullopt},     // web/login and web/login#2 both end in login
      {"web/login#2", "web/login#2"},
  };
  // Surrounding blanks and case do not matter, and the result has the list's own spelling: "
  // API/ROOT " gives "api/root". Two possible chats give no result rather than the first one.
  for (const Case& c : cases) EXPECT_EQ(find_chat_by_name(kChats, c.spoken), c.found) << c.spoken;
  // A bare last part is enough when a single chat ends so.
  EXPECT_EQ(find_chat_by_name({"a/alpha", "b/beta"}, "BETA"), "b/beta");
}

// A route needs the same chat from both deciders. Otherwise the question lists the label's chat,
// then the other decider's, then the candidates, without repeats or unknown names: label
// "api/root" with candidates "docs/root", "nope", "api/root" asks about "api/root" and
// "docs/root". With neither decider present the candidates are left out too.
TEST(RouteTargetsTest, ResolvesOnlyWhenBothDecidersAgree) {
  using R = RouteDecision;
  struct Case {
    const char* what;
    std::optional<std::string> label;
    std::optional<RouteDecide> decide;
    // Absent counts like false: agreement on a named chat then becomes a question. An "unnamed"
    // label that agrees routes even when this is false.
    std::optional<bool> clearly;
    std::vector<std::string> candidates;
    RouteDecision expected;
  } cases[] = {
      {"agree, clearly", "api/root", RouteDecide{"route", "api/root"}, true, {"docs/root"}, R::route("api/root")},
      {"agree, not clear", "api/root", RouteDecide{"route", "api/root"}, false, {"docs/root", "nope", "api/root"},
       R::ask({"api/root", "docs/root"})},
      {"agree, clearly absent", "api/root", RouteDecide{"route", "api/root"}, std::nullopt, {}, R::ask({"api/root"})},
      {"unnamed agrees with the context's chat", "unnamed", RouteDecide{"route", "web/login"}, false, {},
       R::route("web/login")},
      {"disagree", "api/root", RouteDecide{"route", "docs/root"}, true, {"web/login", "api/root"},
       R::ask({"api/root", "docs/root", "web/login"})},
      {"route without a chat", "api/root", RouteDecide{"route", std::nullopt}, true, {}, R::ask({"api/root"})},
      {"capital Route is no route", "api/root", RouteDecide{"Route", "api/root"}, true, {}, R::ask({"api/root"})},
      {"both say no request", "no_request", RouteDecide{"none", std::nullopt}, true, {}, R::nothing()},
      {"only the label says no request", "no_request", RouteDecide{"route", "docs/root"}, true, {},
       R::ask({"docs/root"})},
      {"only decide says no request", "api/root", RouteDecide{"none", std::nullopt}, true, {}, R::ask({"api/root"})},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, {"api/root"}, R::ask({})},
      {"a lone decider never routes", std::nullopt, RouteDecide{"route", "docs/root"}, true, {}, R::ask({"docs/root"})},
      {"a lone label never routes", "docs/root", std::nullopt, true, {}, R::ask({"docs/root"})},
      {"candidates each once", "api/root", RouteDecide{"route", "docs/root"}, true,
       {"docs/root", "api/root", "docs/root"}, R::ask({"api/root", "docs/root"})},
  };
  for (const Case& c : cases) {
    // Passing label_decision in keeps the meaning of labels out of the resolver, so these rows
    // test how answers are joined and not how a label is read.
    EXPECT_EQ(resolve_route_target(c.label, c.decide, c.clearly, kChats, label_decision, c.candidates), c.expected)
        << c.what;
  }
}

TEST(RouteTargetsTest, RecentlyStoppedChatWithinTenSeconds) {
  using S = StopTarget;
  // The stop happened at 100,000 ms; the times below are measured against it.
  const RememberedStop stop{"api/root", 100'000};
  EXPECT_EQ(recently_stopped_chat(S::stop("api/root"), stop, 109'999), "api/root");
  // The limit itself is outside: 9,999 ms after the stop still counts, 10,000 ms does not.
  EXPECT_EQ(recently_stopped_chat(S::stop("api/root"), stop, 110'000), std::nullopt);
  EXPECT_EQ(recently_stopped_chat(S::ask({"api/root"}), stop, 99'000), "api/root");  // a clock behind
  EXPECT_EQ(recently_stopped_chat(S::ask({"docs/root", "api/root"}), stop, 100'500), "api/root");  // among others
  // A fresh stop is not enough, the new target must include the remembered chat.
  EXPECT_EQ(recently_stopped_chat(S::stop("docs/root"), stop, 100'500), std::nullopt);
  EXPECT_EQ(recently_stopped_chat(S::nothing(), stop, 100'500), std::nullopt);
  EXPECT_EQ(recently_stopped_chat(S::stop("api/root"), std::nullopt, 100'500), std::nullopt);
}

TEST(RouteTargetsTest, StopTargetStopsOnlyWhatThePlaceOrTheLoneWorkingChatMakesClear) {
  using R = RouteDecision;
  using S = StopTarget;
  // api/root and api/root#2 are one place; docs/root another.
  const std::vector<StopCandidate> one_working{{"api/root", "api/root", true, 10},
                                               {"api/root#2", "api/root", false, 20},
                                               {"docs/root", "docs/root", false, 30}};
  // Both api/root chats carry 20, which makes the tie. docs/root carries the higher 30 and still
  // must not win, because it lies outside the place asked about.
  const std::vector<StopCandidate> none_working{{"api/root", "api/root", false, 20},
                                                {"api/root#2", "api/root", false, 20},
                                                {"docs/root", "docs/root", false, 30}};
  const std::vector<StopCandidate> two_working{{"api/root", "api/root", true, 10},
                                               {"docs/root", "docs/root", true, 30}};
  struct Case {
    const char* what;
    R decision;
    std::optional<std::string> label;
    // A reference, so the candidate lists above must outlive the cases.
    const std::vector<StopCandidate>& candidates;
    S expected;
  };
  // A route is followed as it is. A question is narrowed to a stop when it names several chats of
  // one place, and there a working chat comes first: api/root with 10 beats the idle api/root#2
  // with 20. Without a route or named chats the working chats decide, and a label that holds a
  // real name turns even a lone one into a question.
  const std::vector<Case> cases{
      {"a route stops its chat, working or not", R::route("docs/root"), "docs/root", one_working, S::stop("docs/root")},
      {"one chat asked about stays a question", R::ask({"docs/root"}), std::nullopt, one_working,
       S::ask({"docs/root"})},
      {"two places stay a question", R::ask({"api/root", "docs/root"}), std::nullopt, one_working,
       S::ask({"api/root", "docs/root"})},
      {"one place: its working chat", R::ask({"api/root#2", "api/root"}), std::nullopt, one_working,
       S::stop("api/root")},
      {"one place, none working: the later on a tie", R::ask({"api/root", "api/root#2"}), std::nullopt, none_working,
       S::stop("api/root#2")},
      {"no request: the lone working chat", R::nothing(), "no_request", one_working, S::stop("api/root")},
      {"a real label asks even about one", R::nothing(), "api/root", one_working, S::ask({"api/root"})},
      {"nothing works: nothing, whatever the label", R::nothing(), "api/root", none_working, S::nothing()},
      {"no router: the lone working chat", R::ask({}), std::nullopt, one_working, S::stop("api/root")},
      {"no router: several working are asked about", R::ask({}), std::nullopt, two_working,
       S::ask({"api/root", "docs/root"})},
      {"a blank label is none", R::ask({}), "  ", one_working, S::stop("api/root")},
  };
  for (const Case& c : cases) EXPECT_EQ(stop_target(c.decision, c.label, c.candidates), c.expected) << c.what;
}

TEST(RouteTargetsTest, SummaryChangesOnlyWhileSmallAndFresh) {
  const std::string thousand(1000, 'x');
  // The cached texts are 1000 and 5 characters long, 1005 together; the chat names are not
  // counted.
  const SummaryCache cache{1'000'000, {{"a", thousand}, {"b", "short"}}};
  const std::vector<ChatSummaryPair> same = cache.pairs;
  std::vector<ChatSummaryPair> small = cache.pairs;
  // 5 × 200 = 1000 stays within 1005, so this change is small enough to be given alone.
  small[1].second = std::string(200, 'y');
  std::vector<ChatSummaryPair> big = cache.pairs;
  big[1].second = std::string(202, 'y');  // 5 × 202 > 1005

  EXPECT_EQ(route_summary_changes(1'000'000, same, std::nullopt), SummaryChanges{});
  // Fresh and unchanged: an empty list of changes, which is a different answer from the default
  // SummaryChanges that a missing cache gives.
  EXPECT_EQ(route_summary_changes(1'269'999, same, cache), (SummaryChanges{false, {}}));
  // At an age of exactly 270,000 ms the cache is no longer used, even though no text changed.
  EXPECT_EQ(route_summary_changes(1'270'000, same, cache), SummaryChanges{});
  EXPECT_EQ(route_summary_changes(1'000'000, small, cache), (SummaryChanges{false, {small[1]}}));
  EXPECT_EQ(route_summary_changes(1'000'000, big, cache), SummaryChanges{});
  const std::vector<ChatSummaryPair> reordered{cache.pairs[1], cache.pairs[0]};
  // The texts are the same, but the order is part of the comparison, so the cache does not apply.
  EXPECT_EQ(route_summary_changes(1'000'000, reordered, cache), SummaryChanges{});
}

}  // namespace
}  // namespace lumo::voice::live
