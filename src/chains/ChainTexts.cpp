/*
 * Turns a chain record into the wording that the voice model and the steps' agents get, and into
 * the JSON view of a step. Nothing here reads a file or changes a chain: the result depends on the
 * arguments alone. The summary, the state line and the prompt all name a step through
 * chain_step_label, so a change to that label shows in each of them. The prompt also carries the
 * command by which an agent hands its step over, which a local helper formats to suit plan steps
 * and ordinary steps.
 */
#include "chains/ChainTexts.h"

#include "base/Text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::chains {

namespace {

// Ids are compared exactly, case included, and two of them share the name "Antigravity". An id
// that isn't listed gives "The agent", so a sentence built around the name still reads. The views
// point at string literals and stay valid for good.
std::string_view chain_agent_name(std::string_view agent) {
  if (agent == "claude") return "Claude Code";
  if (agent == "codex") return "Codex";
  if (agent == "gemini" || agent == "antigravity") return "Antigravity";
  if (agent == "opencode") return "OpenCode";
  if (agent == "cursor") return "Cursor";
  if (agent == "pi") return "pi";
  return "The agent";
}

std::string chain_command_block(const records::Chain& chain, bool plan, std::string_view helper_command) {
  // An ordinary step is shown `done`. A plan step is shown `blocked`, because its approved plan is
  // handed over without the script and the command is left for a plan that can't be made.
  const std::string_view word = plan ? "blocked" : "done";
  const std::string_view placeholder = plan ? "<the reason>" : "<the note>";
  const std::string_view remark = plan ? ", and in plan mode it is refused, so keep the note to those characters" : "";
  return fmt::format(
      "\n  {} {} {} '{}'\n(The note is one single-quoted argument on one line. With only letters, digits, spaces and "
      ". , : / = + - _ ? ! in it, it goes by with no permission card; anything else in it (more lines, a quote, # ; ( "
      ") $ & |) shows the user a card first{}.)\n",
      helper_command, chain.id, word, placeholder, remark);
}

}  // namespace

std::string chain_step_label(const records::ChainStep& step) {
  std::string label(chain_agent_name(step.agent));
  if (step.label) label += " (" + *step.label + ")";
  return label;
}

std::string chain_steps_summary(const records::Chain& chain) {
  std::string summary;
  for (const records::ChainStep& step : chain.steps) {
    // The separator goes in front of every step but the first, which the still empty summary
    // marks.
    if (!summary.empty()) summary += ", then ";
    summary += chain_step_label(step) + " — " + step.part;
  }
  return summary;
}

std::string clip_text(std::string_view text, std::size_t n) {
  const std::string_view trimmed = base::trim(text);
  // The length is measured after trimming, so outer white space never causes a cut. The "…" comes
  // on top of `n`: "abcdef" with n = 4 gives "abcd…", five characters.
  if (base::scalar_count(trimmed) <= n) return std::string(trimmed);
  return std::string(base::first_scalars(trimmed, n)) + "…";
}

std::string chain_state_text(const records::Chain& chain) {
  // Covers a chain without steps too, and keeps the index below in range.
  if (chain.current >= chain.steps.size()) return {};
  const records::ChainStep& step = chain.steps[chain.current];
  const std::string head = fmt::format("Step {} of {} · {} — {}", chain.current + 1, chain.steps.size(),
                                       chain_step_label(step), step.part);
  std::string state;
  // The first match wins, so the order matters: a cancelled chain says so whatever its step's
  // status is, and a done chain is caught before the last branches, which would call it "the last
  // step". A running step 1 of 3 falls through to "next: " with step 2's label and part.
  if (chain.status == "cancelled")
    state = "cancelled";
  else if (chain.status == "paused" && step.status == "problems")
    state = "paused — it found problems";
  else if (chain.status == "paused" && step.status == "blocked")
    state = "paused — it's blocked";
  else if (chain.status == "done")
    state = "the chain is done";
  else if (step.status == "waiting")
    state = "waiting for you";
  else if (chain.current + 1 < chain.steps.size())
    state = "next: " + chain_step_label(chain.steps[chain.current + 1]) + " — " + chain.steps[chain.current + 1].part;
  else
    state = "the last step";
  return head + " · " + state;
}

nlohmann::ordered_json chain_step_view(const records::ChainStep& step) {
  // A step without a label gets an explicit null, so the key is there either way. The ordered JSON
  // type keeps the keys in the order written here.
  return nlohmann::ordered_json{{"agent", step.agent},
                                {"label", step.label ? nlohmann::ordered_json(*step.label) : nlohmann::ordered_json()},
                                {"part", step.part},
                                {"plan", step.plan}};
}

std::string chain_step_prompt(const records::Chain& chain, std::size_t index, const std::optional<HandOver>& hand_over,
                              std::string_view helper_command) {
  // `index` isn't checked here; the caller must keep it below the number of steps.
  const records::ChainStep& step = chain.steps[index];
  const std::size_t n = index + 1;
  const std::size_t total = chain.steps.size();
  const std::string command = chain_command_block(chain, step.plan, helper_command);
  // Who the note or the plan is for. With 3 steps, index 1 names step 3 with its label and part,
  // while index 2 has no step after it and names the user.
  const std::string target =
      index + 1 < total
          ? fmt::format("the next step ({}: {})", chain_step_label(chain.steps[index + 1]), chain.steps[index + 1].part)
          : std::string("the user (you are the last step: your result)");

  std::vector<std::string> lines;
  lines.push_back(fmt::format("[Lumo chain {} — you are step {} of {}]", chain.id, n, total));
  lines.push_back("The whole job: " + chain.job);
  lines.push_back("The steps:");
  for (std::size_t j = 0; j < total; ++j)
    lines.push_back(fmt::format("  {}. {} — {}{}", j + 1, chain_step_label(chain.steps[j]), chain.steps[j].part,
                                j == index ? "   ← you" : ""));
  lines.push_back("Your part: " + step.part + ". Do only your part — the other steps are for the others.");
  if (step.plan)
    lines.push_back(
        "You are in plan mode: you can't edit files or run commands. When the plan is ready, present the whole plan "
        "with ExitPlanMode: when the user approves it, Lumo hands it to the next step itself, as the note. Don't build "
        "it — the next step builds.");
  if (step.helper) lines.push_back(*step.helper);
  // The step that handed over is the one before this, and its one-based number equals this step's
  // zero-based index: for index 2, the third step, the line says "Step 2".
  if (hand_over)
    lines.push_back(fmt::format("Step {} ({}) handed over with this note:\n---\n{}\n---", index, hand_over->first,
                                hand_over->second));
  // Exactly one of the two closing instructions goes in. An ordinary step ends by running the
  // command with its note; a plan step ends by presenting the plan, and runs the command just for
  // `blocked` or `problems`.
  if (!step.plan)
    lines.push_back(fmt::format(
        "When your part is complete — nothing left to do and nothing to ask the user — write a note for {}: what you "
        "did, where things are, what it must know. Then run:{}(or Lumo's `handoff` tool, if you have it: chain {}, "
        "status done, the note) and end your turn. Never run it before your part is complete. If you need the user (a "
        "decision only they can make, missing information), ask them in your reply and don't run it. If you can't do "
        "your part at all, use `blocked` and the reason instead of `done`. If your part finds problems the user must "
        "decide on before the next step goes on (a review that finds bugs, a check that fails), use `problems` and "
        "list them instead of `done`.",
        target, command, chain.id));
  else
    lines.push_back(fmt::format(
        "When your plan is complete — nothing left to ask the user — present it with ExitPlanMode and end your turn; "
        "once the user approves it, Lumo gives it to {} and moves the chain on. Don't run the handoff script with the "
        "plan. If you need the user (a decision only they can make, missing information), ask them in your reply. If "
        "you can't plan at all, run:{}(or Lumo's `handoff` tool, if you have it: chain {}, status blocked, the "
        "reason) and end your turn. If you find problems the user must decide on before anyone builds, run it the "
        "same way with `problems` instead of `blocked` and list them.",
        target, command, chain.id));
  std::string prompt;
  for (const std::string& line : lines) {
    if (!prompt.empty()) prompt += '\n';
    prompt += line;
  }
  return prompt;
}

}  // namespace lumo::chains
