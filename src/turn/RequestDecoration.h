// What Lumo adds to a request before the agent gets it: the notes for the agent in front (files
// the user changed, the branch guard's note, a note left for the next message, an updated skill)
// and after the user's words the requests for the reply's marker lines (LUMO-ABOUT, LUMO-SAY,
// LUMO-PROJECT, the memory block).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

inline constexpr std::string_view kAboutRequest =
    "(Lumo, the voice interface, adds: follow your `lumo-agent` skill (reply simply, never miss a detail). If this "
    "turn changed files, finished or added tasks, or changed what this session is about, end your reply with ONE "
    "final line exactly like `LUMO-ABOUT: <at most 20 words: what this session is about and where it stands now>`. "
    "Otherwise add nothing.)";
inline constexpr std::string_view kSayRequest =
    "(Lumo also asks: end your reply with ONE more final line exactly like `LUMO-SAY: <at most 20 words: the outcome "
    "and the key number or name, as it should be said aloud — e.g. \"Done — delay 0.79 s, the run takes 35.8 s, PR 87 "
    "merged.\">`. Lumo speaks that line and keeps your full reply for follow-up questions.)";
inline constexpr std::string_view kSkillNote =
    "(Lumo: your `lumo-agent` skill was updated — read its SKILL.md again before you start.)";

// Everything the decoration takes, gathered by the turn before it decorates.
struct Decoration {
  bool voice_mega = false;                     // the setting holds the JSON value true
  std::optional<std::string> project_request;  // the one-time LUMO-PROJECT request
  std::optional<std::string> memory_request;
  bool skill_rewritten = false;
  std::optional<std::string> pending_note;
  std::optional<std::string> branch_note;
  std::optional<std::string> files_note;
};

// Whether the request is one of the agent's own commands: "/" and a name (letters, digits, "-",
// "_", ".", ":"), then whitespace or the end. Such a request goes to the agent word for word, as
// anything added after it would become the command's arguments and anything put in front would
// hide the command.
bool is_agent_command(std::string_view request);

// From the top: files note, branch note, pending note, skill note (each followed by a blank
// line), the user's words, a blank line and the about request, then the say, project and memory
// requests, each after a space and each only when there is one.
std::string decorate_request(std::string_view request, const Decoration& decoration);

}  // namespace lumo::turn
