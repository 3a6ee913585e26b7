// What a chat's scripts and terminals start with: the chat's workspace folder and the workspace
// variables (WorkspaceScripts.h) for that chat.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "platform/ProcessCommand.h"
#include "workspace/GitRunner.h"

#include <string>
#include <string_view>

namespace lumo::workspace {

struct ChatScriptEnv {
  std::string folder;  // the chat's workspace folder: where its scripts and terminals start
  platform::EnvPairs env;
};

// The chat's workspace (the project's root workspace when the chat has none or its record can't
// be loaded), the top folder of its repository and its port block (one is given when it has none
// yet). "no such chat" when the chat doesn't load.
Result<ChatScriptEnv> chat_script_env(const GitRunner& git, const platform::DataFolder& data,
                                      std::string_view project_folder, std::string_view sid);

}  // namespace lumo::workspace
