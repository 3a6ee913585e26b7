/*
 * Sets up a small ready-made website as a git repository with one commit, in steps that can be
 * repeated after a partial run. The page, the readme and the agent notes are constants;
 * init_practice_project writes the missing ones to the folder, then sees to the repository and its
 * first commit. What is found on disk is the only record of progress, so files come first, then
 * init, then add and commit. Commands whose failure must stop the setup go through
 * run_practice_git, while direct run_git calls ask questions where a failure is itself an answer.
 */
#include "workspace/PracticeProject.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "workspace/detail/FileBytes.h"

#include <fmt/format.h>

#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;

namespace {

// The button text "Bye now" is what the readme's sample request asks to change, and the agent
// notes mention the `.cta` class and the three-item menu. A change to any of these has to be
// carried into those texts.
constexpr std::string_view kIndexHtml = R"(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Direr Azevuz</title>
  <style>
    :root {
      --bean: #2b1d14;
      --crema: #f6efe6;
      --roast: #8a5a3b;
      --glow: #f2b263;
    }
    * { box-sizing: border-box; }
    body {
      margin: 0;
      min-height: 100vh;
      display: flex;
      flex-direction: column;
      align-items: center;
      justify-content: center;
      gap: 20px;
      padding: 24px;
      background: var(--crema);
      color: var(--bean);
      font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif;
      text-align: center;
    }
    .logo { margin: 0; font-size: 44px; font-weight: 800; letter-spacing: -0.03em; }
    .logo span { color: var(--roast); }
    .tagline { margin: 0; font-size: 18px; color: var(--roast); }
    .menu { list-style: none; display: grid; gap: 6px; font-size: 16px; margin: 8px 0; padding: 0; }
    .menu b { display: inline-block; min-width: 140px; text-align: left; }
    .cta {
      font-size: 17px;
      font-weight: 700;
      color: var(--bean);
      background: var(--glow);
      border: none;
      border-radius: 999px;
      padding: 14px 32px;
      cursor: pointer;
      box-shadow: 0 4px 0 var(--roast);
    }
    .cta:active { transform: translateY(2px); box-shadow: 0 2px 0 var(--roast); }
    footer { margin-top: 24px; font-size: 13px; color: var(--roast); }
  </style>
</head>
<body>
  <h1 class="logo">Direr Azevuz <span>Coffee</span></h1>
  <p class="tagline">Small-batch coffee, roasted at sunrise.</p>
  <ul class="menu">
    <li><b>Espresso</b> $3.00</li>
    <li><b>Flat white</b> $4.25</li>
    <li><b>Cold brew</b> $4.50</li>
  </ul>
  <button class="cta" type="button">Bye now</button>
  <footer>12 Harbour Lane · open 7am–3pm</footer>
</body>
</html>
)";

constexpr std::string_view kReadme = R"(# Direr Azevuz

A one-page website for a small coffee shop: the name, a tagline, a short
menu and an order button. Everything is in `index.html` (inline CSS, no
build step) — open it in a browser to see it.

This is Lumo's practice project. Talk to your coding agent through Lumo and
ask for a change — try: "Fix the button text — it should say Order now."
Nothing here touches your own code; it's a git repo, so any change can be
undone.
)";

// The instructions for the agents, after the heading that names the file.
constexpr std::string_view kAgentNotes = R"(## Overview

Direr Azevuz — a one-page static website for a small coffee shop. Lumo's practice project.

## The site

- `index.html` is the whole site: markup and inline CSS, no JavaScript, no build step.
- The page has the shop name, a tagline, a three-item menu and one order button (`.cta`).

## How to work here

- This is a practice project the user opened from Lumo's setup to try talking to a coding agent. Their own code is elsewhere.
- Keep changes minimal: do exactly what was asked, in `index.html`, and nothing more.
- If a request is ambiguous, ask one short question before changing anything.
- When done, say in one sentence what you changed.
)";

// Puts the file's own name as the heading above the shared notes: "CLAUDE.md" gives "# CLAUDE.md",
// a blank line, then "## Overview".
std::string agent_file(std::string_view name) {
  return fmt::format("# {}\n\n{}", name, kAgentNotes);
}

}  // namespace

std::optional<fs::path> practice_dir(const std::optional<fs::path>& home) {
  if (!home) return std::nullopt;
  return *home / "Lumo" / "Practice";
}

// Keeps two failures apart: TRY passes on the error of a command that couldn't be run, while a git
// that ran and failed gives an Error built from its standard error. That output is made valid
// UTF-8 first, since git may print file names or messages in another encoding.
Result<void> run_practice_git(const GitRunner& git, const fs::path& folder, const GitArgv& args) {
  platform::ProcCommand command = git.git_command();
  command.args(args).set_cwd(folder);
  platform::CommandOutput output = TRY(git.run_command(command));
  if (output.status.success()) return {};
  return Error(fmt::format("git {}: {}", git_subcommand(args), base::trim(base::to_valid_utf8(output.err))));
}

Result<void> init_practice_project(const GitRunner& git, const fs::path& folder) {
  std::error_code ec;
  // A folder that is already there leaves `ec` clear, so a repeated call goes on from here.
  fs::create_directories(folder, ec);
  if (ec)
    return Error::from_error_code(fmt::format("Couldn't make {}: {}", folder.string(), ec.message()), ec);

  const std::pair<std::string_view, std::string> files[] = {{"index.html", std::string(kIndexHtml)},
                                                            {"README.md", std::string(kReadme)},
                                                            {"CLAUDE.md", agent_file("CLAUDE.md")},
                                                            {"AGENTS.md", agent_file("AGENTS.md")},
                                                            {"GEMINI.md", agent_file("GEMINI.md")}};
  // When a write fails, the files written before it stay; the next call passes over them and
  // resumes with the missing ones.
  for (const auto& [name, text] : files) {
    fs::path path = folder / name;
    if (platform::path_exists(path)) continue;
    TRY(detail::write_exclusive(path, text, name));
  }

  // A `.git` entry alone doesn't prove the setup was finished, because init runs before the
  // commit. In a repository without commits rev-parse --verify fails, and control falls through to
  // add and commit.
  if (platform::path_exists(folder / ".git")) {
    // A first commit that is there makes the project complete; one that an earlier call didn't
    // get to is made now.
    if (git.run_git(folder, {"rev-parse", "--verify", "--quiet", "HEAD"})) return {};
  } else {
    // -b main fixes the branch name, whatever init.defaultBranch the user has configured.
    TRY(run_practice_git(git, folder, {"init", "-q", "-b", "main"}));
  }
  TRY(run_practice_git(git, folder, {"add", "-A"}));
  // git config fails when the key is unset, so a failed call and an empty value both count as no
  // identity.
  auto email = git.run_git(folder, {"config", "user.email"});
  GitArgv commit;
  // Identity given through -c holds for this one command and writes nothing to the configuration.
  // Git takes these options only before the subcommand, which is why the commit arguments are
  // appended after them.
  if (!email || email->empty())
    commit = {"-c", "user.name=Lumo", "-c", "user.email=" + std::string(kPracticeCommitEmail)};
  for (std::string_view arg : {"commit", "-q", "-m", "Practice project"})
    commit.emplace_back(arg);
  return run_practice_git(git, folder, commit);
}

}  // namespace lumo::workspace
