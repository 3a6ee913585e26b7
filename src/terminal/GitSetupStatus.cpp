#include "terminal/GitSetupStatus.h"

#include "base/Text.h"
#include "platform/GitDiscovery.h"

#include <nlohmann/json.hpp>

namespace lumo::terminal {

records::JsonValue git_setup_status(const platform::ProgramContext& context) {
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  auto git = platform::find_git_exe(context);
  status["found"] = git.has_value();
  status["path"] = git ? nlohmann::ordered_json(base::to_valid_utf8(git->string())) : nlohmann::ordered_json();
  std::optional<std::string> warning = context.git ? context.git->chosen_git_warning() : std::nullopt;
  status["warning"] = warning ? nlohmann::ordered_json(*warning) : nlohmann::ordered_json();
  return records::JsonValue(std::move(status));
}

}  // namespace lumo::terminal
