// The chains' own texts (step labels, the state line, each step's prompt) and the chain the voice
// takes in a project: plain functions of the records, without a runner.
#include "chains/ChainTexts.h"

#include "chains/ChainRunner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumo::chains {
namespace {

// Pins the chain texts and the voice's choice of chain to exact results, so a changed word, dash
// or space in a checked text fails here. The first test varies a two-step chain's status, current
// index and step status to cover the short texts. The second compares one middle step's prompt in
// full and looks for fragments in the prompts of the first and last steps. The third hands lists
// of chains to the picker and compares the id that comes back. Step indexes in the records count
// from 0, while the texts count from 1.
TEST(ChainTextsTest, LabelsClipsAndStateLines) {
  records::ChainStep gemini{.agent = "gemini", .label = "2.5 Pro", .part = "review"};
  records::ChainStep other{.agent = "aider", .part = "x"};
  EXPECT_EQ(chain_step_label(gemini), "Antigravity (2.5 Pro)");
  // An agent id without a display name of its own falls back to this general wording.
  EXPECT_EQ(chain_step_label(other), "The agent");
  // Trimming comes before the limit: "abc" is cut to two characters, and the ellipsis is added on
  // top of the limit.
  EXPECT_EQ(clip_text("  abc  ", 2), "ab…");
  // A text that exactly fills the limit after trimming gets no ellipsis.
  EXPECT_EQ(clip_text("  abc  ", 3), "abc");
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8, so a limit of 2 bytes
  // would keep just one.
  EXPECT_EQ(clip_text("ééé", 2), "éé…");

  records::Chain chain{.id = "ch-1",
                       .steps = {{.agent = "claude", .part = "plan"}, {.agent = "codex", .part = "build"}}};
  EXPECT_EQ(chain_steps_summary(chain), "Claude Code — plan, then Codex — build");
  struct Case {
    std::string status;
    std::uint64_t current;
    std::string step_status;
    std::string line;
  };
  // For a paused chain the current step's status chooses the ending; for a running one it depends
  // on whether a step follows.
  const Case cases[] = {
      {"cancelled", 0, "cancelled", "Step 1 of 2 · Claude Code — plan · cancelled"},
      {"paused", 0, "problems", "Step 1 of 2 · Claude Code — plan · paused — it found problems"},
      {"paused", 0, "blocked", "Step 1 of 2 · Claude Code — plan · paused — it's blocked"},
      {"paused", 0, "waiting", "Step 1 of 2 · Claude Code — plan · waiting for you"},
      {"done", 1, "done", "Step 2 of 2 · Codex — build · the chain is done"},
      {"running", 0, "running", "Step 1 of 2 · Claude Code — plan · next: Codex — build"},
      {"running", 1, "running", "Step 2 of 2 · Codex — build · the last step"},
      {"running", 2, "", ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one row's step status from leaking into the next.
    records::Chain at = chain;
    at.status = c.status;
    at.current = c.current;
    // The last row's index, 2, is past the end of two steps, so there is no step to set, and the
    // state line must be empty.
    if (c.current < at.steps.size()) at.steps[c.current].status = c.step_status;
    EXPECT_EQ(chain_state_text(at), c.line) << c.status << " " << c.step_status;
  }
}

TEST(ChainTextsTest, StepPromptsAreExact) {
  // The plan flag on the first step brings in the plan-mode wording checked below.
  records::Chain chain{.id = "ch-00c0ffee",
                       .job = "add a cache",
                       .steps = {{.agent = "claude", .part = "plan it", .plan = true},
                                 {.agent = "codex", .label = "GPT-5", .part = "build it"},
                                 {.agent = "claude", .part = "review it"}}};
  const std::string build =
      chain_step_prompt(chain, 1, HandOver{"Claude Code", "the plan"}, "/h/lumo_handoff");
  // Adjacent literals join without a break, so only the written \n count as line ends in the
  // prompt.
  EXPECT_EQ(
      build,
      "[Lumo chain ch-00c0ffee — you are step 2 of 3]\n"
      "The whole job: add a cache\n"
      "The steps:\n"
      "  1. Claude Code — plan it\n"
      "  2. Codex (GPT-5) — build it   ← you\n"
      "  3. Claude Code — review it\n"
      "Your part: build it. Do only your part — the other steps are for the others.\n"
      "Step 1 (Claude Code) handed over with this note:\n---\nthe plan\n---\n"
      "When your part is complete — nothing left to do and nothing to ask the user — write a note for the "
      "next "
      "step (Claude Code: review it): what you did, where things are, what it must know. Then run:\n"
      "  /h/lumo_handoff ch-00c0ffee done '<the note>'\n"
      "(The note is one single-quoted argument on one line. With only letters, digits, spaces and . , : / = "
      "+ - "
      "_ ? ! in it, it goes by with no permission card; anything else in it (more lines, a quote, # ; ( ) $ "
      "& |) "
      "shows the user a card first.)\n"
      "(or Lumo's `handoff` tool, if you have it: chain ch-00c0ffee, status done, the note) and end your "
      "turn. "
      "Never run it before your part is complete. If you need the user (a decision only they can make, "
      "missing "
      "information), ask them in your reply and don't run it. If you can't do your part at all, use "
      "`blocked` "
      "and the reason instead of `done`. If your part finds problems the user must decide on before the next "
      "step goes on (a review that finds bugs, a check that fails), use `problems` and list them instead of "
      "`done`.");
  const std::string plan = chain_step_prompt(chain, 0, std::nullopt, "/h/lumo_handoff");
  EXPECT_NE(plan.find("You are in plan mode: you can't edit files or run commands."), std::string::npos);
  EXPECT_NE(plan.find("  /h/lumo_handoff ch-00c0ffee blocked '<the reason>'\n"), std::string::npos);
  EXPECT_NE(
      plan.find("shows the user a card first, and in plan mode it is refused, so keep the note to those "
                "characters.)"),
      std::string::npos);
  EXPECT_NE(plan.find("Lumo gives it to the next step (Codex (GPT-5): build it) and moves the chain on."),
            std::string::npos);
  // Without a hand-over the note section must be left out altogether.
  EXPECT_EQ(plan.find("handed over with this note"), std::string::npos);
  // Index 2 is the last of three steps, so the note is addressed to the user instead of a next
  // step.
  EXPECT_NE(chain_step_prompt(chain, 2, std::nullopt, "x")
                .find("write a note for the user (you are the last step: "
                      "your result)"),
            std::string::npos);
}

TEST(PickChainForVoiceTest, PicksTheChainOfTheVoicesChat) {
  auto chain = [](std::string id, std::string folder, std::string status, std::string first_sid) {
    records::Chain c{.id = std::move(id), .folder = std::move(folder), .status = std::move(status)};
    c.steps = {{.agent = "claude", .part = "a"}, {.agent = "codex", .part = "b"}};
    c.steps[0].sid = std::move(first_sid);
    return c;
  };
  // ch-b and ch-c share the chat s2, so only the folder tells them apart; ch-d is finished.
  const std::vector<records::Chain> two = {
      chain("ch-a", "/p", "paused", "s1"), chain("ch-b", "/p", "paused", "s2"),
      chain("ch-c", "/q", "running", "s2"), chain("ch-d", "/p", "done", "s3")};
  struct Case {
    std::vector<records::Chain> chains;
    std::optional<std::string> sid;
    std::optional<std::string> id;
  };
  // In "/p" the chat s2 selects ch-b, while an unknown or absent chat leaves two unfinished chains
  // and so no pick. With ch-a the only unfinished one, it is picked without a chat, and even for
  // s3, which belongs to the finished ch-d.
  const Case cases[] = {
      {two, "s2", "ch-b"},
      {two, "s9", std::nullopt},
      {two, std::nullopt, std::nullopt},
      {{two[0], two[3]}, std::nullopt, "ch-a"},
      {{two[0], two[3]}, "s3", "ch-a"},
  };
  for (const Case& c : cases) {
    auto picked = pick_chain_for_voice(c.chains, "/p", c.sid);
    EXPECT_EQ(picked ? std::optional<std::string>(picked->id) : std::nullopt, c.id) << c.sid.value_or("none");
  }
}

}  // namespace
}  // namespace lumo::chains
