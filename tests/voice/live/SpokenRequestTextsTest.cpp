// The agent's task text for a spoken request and the key its result is spoken under.
#include "voice/live/SpokenRequestTexts.h"

#include <gtest/gtest.h>

namespace lumo::voice::live {
namespace {

// The request is trimmed at both ends and closed with a single newline, so "  fix the build \n"
// ends the prompt as "fix the build\n". Missing or blank words add no section, while words
// identical to the request are still quoted. The words are trimmed too, but paths are copied
// exactly: " /t/b c.png" keeps its leading space.
TEST(SpokenRequestTextsTest, PromptSectionsAppearOnlyWhenGiven) {
  struct Case {
    std::string request;
    std::optional<std::string> words;
    std::vector<std::string> screenshots;
    std::vector<std::string> attachments;
    std::string expected;
  };
  // Shared by every expected text, so a change to the opening line has to be made here once.
  const std::string head = "A request from the user, sent by Lumo's voice.\n\n";
  const Case cases[] = {
      {"  fix the build \n", std::nullopt, {}, {}, head + "fix the build\n"},
      {"fix it", std::string(" \t "), {}, {}, head + "fix it\n"},
      {"fix it", std::string("fix it"), {}, {}, head + "fix it\n\n(The user's own words, for reference: fix it)\n"},
      {"look", std::nullopt, {"/t/a.png", " /t/b c.png"}, {},
       head + "look\n\n[Screenshots — Read each path to see them]\n/t/a.png\n /t/b c.png\n"},
      {"read", std::string(" uh, read this "), {}, {"/w/notes.md"},
       head + "read\n\n(The user's own words, for reference: uh, read this)\n\n[Attached files/folders — Read each path]\n"
              "/w/notes.md\n"},
      {"both", std::nullopt, {"/s.png"}, {"/f"},
       head + "both\n\n[Screenshots — Read each path to see them]\n/s.png\n\n[Attached files/folders — Read each path]\n/f\n"},
  };
  for (const Case& c : cases) {
    // Kept as an optional so that a null and a blank string stay two different inputs. The view
    // borrows from the case's own string, which outlives the call.
    std::optional<std::string_view> words;
    if (c.words) words = *c.words;
    EXPECT_EQ(voice_request_prompt(c.request, words, c.screenshots, c.attachments), c.expected) << c.request;
  }
}

// The last argument picks both the frame and the order. Without a review the conversation comes
// first and the request follows as a hint; after a review the approved request leads and the
// conversation follows as context. A blank request gets no section, so "   " with no conversation
// leaves the frame alone.
TEST(SpokenRequestTextsTest, TheTaskTextOfAChatsVoiceFramesTheUsersWordsOrTheReviewedRequest) {
  const std::string unreviewed =
      "A voice request from the user, relayed by Lumo (the voice interface). The USER's own words are the source of "
      "truth for what to do; Lumo's paraphrase below is only a hint and may be imperfect — defer to the user. You "
      "decide what's feasible and how to do it.\n\n";
  const std::string reviewed =
      "A voice request from the user, relayed by Lumo (the voice interface). The user reviewed and approved the "
      "request below — it is the task; the conversation after it is context only. You decide what's feasible and how "
      "to do it.\n\n";
  struct Case {
    std::vector<std::string> conversation;
    std::string request;
    std::vector<std::string> screenshots;
    std::vector<std::string> attachments;
    bool reviewed;
    std::string expected;
  };
  // Blank lines are part of the contract. An unreviewed conversation ends with an empty line and
  // the screenshots section brings its own, so "User: x" without a request is followed by three
  // newlines before the heading. An empty attachment path is not skipped: {"/f", ""} ends in
  // "/f\n\n".
  const Case cases[] = {
      {{}, "   ", {}, {}, false, unreviewed},
      {{"User: fix it"}, " fix the login ", {}, {}, false,
       unreviewed + "[Voice conversation — the user's words are the task]\nUser: fix it\n\n[Lumo's paraphrase — "
                    "reference/hint only]\nfix the login\n"},
      {{"User: fix it", "Lumo: ok"}, "  fix the login  ", {}, {}, true,
       reviewed + "[Request — reviewed by the user]\nfix the login\n\n[Voice conversation — context]\nUser: fix "
                  "it\nLumo: ok\n"},
      {{"User: fix it"}, "", {}, {}, true, reviewed + "[Voice conversation — context]\nUser: fix it\n"},
      {{}, "look", {"/s/a.png", "/s/b.png"}, {}, false,
       unreviewed + "[Lumo's paraphrase — reference/hint only]\nlook\n\n[Screenshots — Read each path to see "
                    "them]\n/s/a.png\n/s/b.png\n"},
      {{"User: read"}, "read", {}, {"/f", ""}, false,
       unreviewed + "[Voice conversation — the user's words are the task]\nUser: read\n\n[Lumo's paraphrase — "
                    "reference/hint only]\nread\n\n[Attached files/folders — Read each path]\n/f\n\n"},
      {{"User: x"}, "", {"/s.png"}, {}, false,
       unreviewed + "[Voice conversation — the user's words are the task]\nUser: x\n\n\n[Screenshots — Read each "
                    "path to see them]\n/s.png\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_agent_task_prompt(c.conversation, c.request, c.screenshots, c.attachments, c.reviewed), c.expected)
        << c.request;
}

}  // namespace
}  // namespace lumo::voice::live
