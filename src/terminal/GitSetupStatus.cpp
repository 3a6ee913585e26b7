/*
 * Builds the git status object from one search for git and one check for winget, both made afresh
 * on each call, with null or an empty string standing for what is absent.
 */
#include "terminal/GitSetupStatus.h"

#include "base/Text.h"
#include "harness/registry/HarnessPrograms.h"
#include "platform/GitDiscovery.h"
#include "terminal/TerminalFollowUp.h"

#include <nlohmann/json.hpp>

namespace lumo::terminal {

records::JsonValue git_install_status(const platform::ProgramContext& context) {
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  auto git = platform::find_git_exe(context);
  const bool winget = winget_available(context);
  status["found"] = git.has_value();
  // Made valid UTF-8 first, since a path may hold other bytes and the JSON library by default
  // throws when it serializes them. The default-constructed value is null.
  status["path"] = git ? nlohmann::ordered_json(base::to_valid_utf8(git->string())) : nlohmann::ordered_json();
  status["winget"] = winget;
  status["command"] = winget ? std::string(kGitWingetCommand) : std::string();
  status["url"] = std::string(harness::kGitForWindowsPage);
  // The reason matters only while it leaves Lumo without a git.
  const bool set_aside = !git && context.git && context.git->chosen_git_warning().has_value();
  status["reason"] = set_aside ? nlohmann::ordered_json("chosen_changed") : nlohmann::ordered_json();
  return records::JsonValue(std::move(status));
}

}  // namespace lumo::terminal
