// How a project's workspaces are prepared: the project's own settings file ".lumo/settings.toml"
// (TOML, usually committed with the project) and the user's personal "setup.json" in the
// project's data folder.
#pragma once

#include "base/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Logger;
}

namespace lumo::records {

// The table "scripts".
struct WsScripts {
  std::optional<std::string> setup;    // run in a new workspace when it is prepared
  std::optional<std::string> archive;  // run when a workspace is archived or deleted
  std::optional<std::string> run;      // the workspace's run script

  bool operator==(const WsScripts&) const = default;
};

// The table "include".
struct WsInclude {
  std::vector<std::string> files;  // patterns of project files copied into a new workspace

  bool operator==(const WsInclude&) const = default;
};

// ".lumo/settings.toml"; a missing table reads as its defaults (no scripts, no files).
struct WsSettings {
  WsScripts scripts;
  WsInclude include;

  bool operator==(const WsSettings&) const = default;
};

// "setup.json": the user's own set-up script, files to copy and run command.
struct WsSetup {
  std::string script;
  std::vector<std::string> files;
  std::string run;

  bool operator==(const WsSetup&) const = default;
};

// Strict reading: not TOML, a value of the wrong type or a key given twice refuses the file, with
// the parser's message and position.
Result<WsSettings> parse_workspace_settings_toml(std::string_view text);
// The settings in force for a settings file's text: a file that does not read gives the defaults
// and one line "[lumo] <path>: <message>" on `log`; the failure never goes further.
WsSettings workspace_settings_or_defaults(std::string_view text, std::string_view path, base::Logger& log);

Result<WsSetup> parse_setup_json(std::string_view text);
// Indented, all three keys always written.
std::string write_setup_json(const WsSetup& setup);
// What stands in for a "setup.json" that is missing, unreadable or malformed: no script, the
// files ".env*", no run command.
WsSetup fallback_ws_setup();
// The record from the file's text (nullopt: the file is missing or unreadable).
WsSetup setup_or_fallback(std::optional<std::string_view> text);

}  // namespace lumo::records
