// Chats named by voice among the route candidates: names (workspace, branch, project, id, title)
// before topics, the current chat first, one place routed to and several asked about, a new empty
// current chat taking what names nothing, and an answer to a question that names another chat.
#include "voice/routing/SessionNames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::routing {
namespace {

using Candidate = snapshot::RouteCandidate;

// Makes a candidate without storing anything. The folder is put together before project is moved
// away, and the branch is read from the stored workspace after its move. The "root" workspace has
// no branch; "login-form" gets "lumo/login-form".
Candidate chat(std::string project, std::string workspace, std::string sid, std::string title,
                    std::string about = "worked on it") {
  Candidate made;
  made.project_folder = "/work/" + project;
  made.project = std::move(project);
  made.workspace = std::move(workspace);
  made.sid = std::move(sid);
  made.title = std::move(title);
  made.about = std::move(about);
  made.branch = made.workspace == "root" ? "" : "lumo/" + made.workspace;
  return made;
}

// Active chats are the open ones, recent chats the closed ones, and current is the id of the chat
// the user is on, which has to be among them to count.
snapshot::RouteCandidates candidates(std::vector<Candidate> active, std::vector<Candidate> recent = {},
                                     std::optional<std::string> current = std::nullopt) {
  snapshot::RouteCandidates made;
  made.active = std::move(active);
  made.recent = std::move(recent);
  made.current = std::move(current);
  return made;
}

// Follows the words through the order of the rules: a strong name match routes, the same name in
// several places asks, a topic match asks for confirmation unless it is the current chat, and
// words that match nothing stay where they are.
TEST(SessionNamesTest, TheWordsRouteAskOrStayAsTheirNamesAndTopicsSay) {
  // The first two chats share one workspace, so its name means one place and the first of them is
  // taken. The third has the same workspace name in another project, which makes two places and a
  // question.
  const Candidate login = chat("shop", "login-form", "s-login", "Login form fixes");
  const Candidate login_older = chat("shop", "login-form", "s-login-2", "First try");
  const Candidate web_login = chat("web", "login-form", "s-web", "Web login");
  // The words "totals" and "rounded" stand only in what this chat was about, not in its names, so
  // it is found by topic.
  const Candidate cart = chat("shop", "root", "s-cart", "Checkout", "the cart totals are rounded wrong");
  // The title "New session" with a blank topic is what makes this an empty chat that can take new
  // work.
  const Candidate fresh = chat("shop", "root", "s-new", "New session", "  ");
  struct Case {
    const char* words;
    snapshot::RouteCandidates pool;
    std::string decision;
    // The chat's id. A question has a target as well, its best match, so a target alone does not
    // mean that the words were routed.
    std::optional<std::string> target;
    std::string note;
    // How many chats the question offers; a route or a "none" offers none.
    std::size_t options = 0;
  };
  const std::vector<Case> cases{
      {"the login form", candidates({}), "none", std::nullopt, "No sessions to route to."},
      {"   ", candidates({login}), "none", std::nullopt, "No sessions to route to."},
      {"the login form", candidates({login}), "route", "s-login", "Named: shop/login-form \"Login form fixes\"."},
      {"the login form", candidates({login, login_older}), "route", "s-login",
       "Named: shop/login-form \u2014 its latest chat \"Login form fixes\" (2 chats there)."},
      {"the login form", candidates({login}, {web_login}), "ask", "s-login",
       "Several sessions match that name \u2014 ask the user which one.", 2},
      {"checkout", candidates({cart}), "ask", "s-cart", "Several sessions match that name \u2014 ask the user which one.",
       1},  // a one-word title scores at most 90
      {"checkout", candidates({cart}, {}, "s-cart"), "route", "s-cart", "The current session."},
      {"the totals look rounded", candidates({login, cart}), "ask", "s-cart",
       "This seems to be about shop/root \"Checkout\" \u2014 confirm with the user before sending.", 1},
      {"the totals look rounded", candidates({login, cart}, {}, "s-cart"), "route", "s-cart", "The current session."},
      {"something else entirely", candidates({login, fresh}, {}, "s-new"), "route", "s-new",
       "The current session \u2014 a new, empty chat; new work goes there."},
      {"something else entirely", candidates({login, cart}), "none", std::nullopt,
       "No session matches \u2014 stay on the current one and say so."},
      // A closed chat is named like an open one.
      {"the login form", candidates({cart}, {login}), "route", "s-login", "Named: shop/login-form \"Login form fixes\"."},
      // A weak match: the current chat takes it; else a new, empty current chat does.
      {"logn form", candidates({cart, login}, {}, "s-login"), "route", "s-login", "The current session."},
      {"logn form", candidates({login, fresh}, {}, "s-new"), "route", "s-new",
       "The current session \u2014 a new, empty chat; new work goes there."},
      {"logn form", candidates({login}), "ask", "s-login",
       "Several sessions match that name \u2014 ask the user which one.", 1},
  };
  for (const Case& c : cases) {
    const SessionNameDecision named = find_session_by_name(c.words, c.pool);
    // The note is printed on a failure because it tells which rule decided.
    EXPECT_EQ(named.decision, c.decision) << c.words << " / " << named.note;
    EXPECT_EQ(named.target ? std::optional<std::string>(named.target->sid) : std::nullopt, c.target) << c.words;
    EXPECT_EQ(named.note, c.note) << c.words;
    EXPECT_EQ(named.options.size(), c.options) << c.words;
    // With no target there is nothing the score could belong to, so it has to be zero.
    if (!named.target) {
      EXPECT_EQ(named.score, 0u) << c.words;
    }
  }
}

// The score is the best of the chat's names, with the title held lower when it is weak evidence:
// "checkout" equals the whole title and still gets 90, while two words that equal a two-word title
// get 100. Only the higher score is enough to route on its own.
TEST(SessionNamesTest, AChatIsScoredByItsBestNameOrItsTitleCapped) {
  const Candidate cart = chat("shop", "login-form", "s-cart", "Cart totals");
  const Candidate checkout = chat("shop", "root", "s-out", "Checkout");
  struct Case {
    const char* words;
    // A reference, so the candidates above have to outlive the table.
    const Candidate& chat;
    std::uint32_t score;
  };
  const Case cases[] = {
      {"checkout", checkout, 90},      // a one-word title
      {"cart totals", cart, 100},      // two words of a two-word title
      {"the totals", cart, 85},        // a word the title holds
      {"login form", cart, 100},       // the workspace, and the branch after its last "/"
      {"s-cart", cart, 100},           // the chat's id
      {"shop login form", cart, 100},  // project and workspace together
      {"ab", cart, 0},                 // too short to score
  };
  for (const Case& c : cases) EXPECT_EQ(chat_name_score(c.words, c.chat), c.score) << c.words;
  // A weak match of the current chat still routes there, below the strong level.
  const SessionNameDecision named =
      find_session_by_name("logn form", candidates({cart}, {}, std::string("s-cart")));
  // With a letter missing, "logn form" is close to the workspace "login-form" without equalling
  // it. A score from 60 up to 95 is enough for the current chat, but for another chat it only
  // leads to a question.
  EXPECT_GE(named.score, 60u);
  EXPECT_LT(named.score, 95u);
}

// The caller can pass a function that counts how many of the words name code in a chat's work
// folder. Here it finds "tokenizer", which stands in no name, title or topic of the chat.
TEST(SessionNamesTest, CodeNamesOfAnOpenChatsWorkFolderCountAsItsTopic) {
  const Candidate parser = chat("tools", "root", "s-parser", "Speed", "faster runs");
  const auto mentions = [](const Candidate& candidate, std::string_view words) -> std::size_t {
    return candidate.sid == "s-parser" && words.find("tokenizer") != std::string_view::npos ? 1 : 0;
  };
  const SessionNameDecision named = find_session_by_name("look at the tokenizer", candidates({parser}), mentions);
  // Code found this way scores 40 and leads to a question, not a route; without the function the
  // same words match nothing.
  EXPECT_EQ(named.decision, "ask");
  EXPECT_EQ(named.score, 40u);
  EXPECT_EQ(find_session_by_name("look at the tokenizer", candidates({parser})).decision, "none");
}

// The words are held back only when they name a chat other than the one that asked. Otherwise the
// result is nullopt and the answer goes on to the asker.
TEST(SessionNamesTest, AnAnswerThatNamesAnotherChatIsHeldBack) {
  const snapshot::RouteCandidates pool =
      candidates({chat("shop", "login-form", "s-login", "Login form"), chat("shop", "root", "s-cart", "Cart totals")});
  EXPECT_EQ(answer_with_session_name("yes, go ahead", "s-cart", pool), std::nullopt);
  EXPECT_EQ(answer_with_session_name("the login form", "s-login", pool), std::nullopt) << "the asker itself";
  // The text leaves the choice to the user, since the same words could be the answer or a new
  // request, and it names the way on for both.
  EXPECT_EQ(answer_with_session_name("the login form", "s-cart", pool),
            "Not recorded as an answer: the user's words name shop/login-form \"Login form\", but the question is from "
            "shop/root \"Cart totals\". Ask the user, in one short sentence: is this the answer to shop/root \"Cart "
            "totals\"'s question, or a new request for shop/login-form \"Login form\"? If it's a new request, use "
            "find_target / send_claude for it; if it's the answer, call answer_ask again with their answer.");
  // The asker is no longer in the pool and has no label, so the text says "the agent" in its
  // place. The value_or makes a missing text fail the comparison instead of throwing.
  EXPECT_NE(answer_with_session_name("the login form", "gone", pool).value_or("").find("from the agent."),
            std::string::npos);
}

// Starts from a finished lookup instead of a search. A request is stopped only if the lookup ended
// in a question and its target is not the current chat, given by its id.
TEST(SessionNamesTest, ARequestForTheCurrentChatThatNamesAnotherIsHeldBack) {
  const Candidate api = chat("api", "root", "s-api", "Fix login");
  const Candidate web = chat("web", "login", "s-web", "Styles");
  // The fields are the decision, the options, the note, the target and the score. The target is
  // api, while the user is on web.
  SessionNameDecision lookup{"ask", {api, web}, "", api, 80};
  auto answer = route_ask_answer(lookup, std::string("s-web"));
  ASSERT_TRUE(answer);
  // The raw strings need the "x" delimiter because the text itself holds a bracket followed by a
  // quote, which would end a plain one. Comparing the dumped text also pins the order of the keys.
  EXPECT_EQ(answer->dump(),
            R"x({"error":"Not sent. This may belong to api/root \"Fix login\" (id s-api), not the current session. )x"
            R"x(Ask the user which session, then call send_claude with that target id.",)x"
            R"x("candidates":["api/root \"Fix login\" (id s-api)","web/login \"Styles\" (id s-web)"]})x");
  EXPECT_FALSE(route_ask_answer(lookup, std::string("s-api")));  // the target is the current chat
  lookup.decision = "none";
  EXPECT_FALSE(route_ask_answer(lookup, std::nullopt));
  // A lookup that routes passes without an error, even with no target and no current chat.
  lookup = {"route", {}, "", std::nullopt, 0};
  EXPECT_FALSE(route_ask_answer(lookup, std::nullopt));
}

}  // namespace
}  // namespace lumo::voice::routing
