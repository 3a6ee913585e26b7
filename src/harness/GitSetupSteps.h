// The small steps that turning on a folder's history calls: one git command with the caller's
// variables, one git setting, the message of a failed .gitignore write, counting the lines of a
// git listing and collecting names without repeats.
#pragma once

#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "workspace/GitRunner.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// Runs git with the arguments in the folder, `first` and then `second` set over the environment
// (a later value for a name wins). Its standard output as text, trimmed, when it exits with 0;
// otherwise its standard error, trimmed (its output is not looked at); "git: " and the reason
// when it can't be started.
Result<std::string> run_git_in(const workspace::GitRunner& git, const std::filesystem::path& folder,
                               const platform::EnvPairs& first, const platform::EnvPairs& second,
                               const workspace::GitArgv& args);

// `git config <key>` in the folder: the trimmed value, or nullopt when git fails, the setting is
// unset or it is blank.
std::optional<std::string> git_config_value(const workspace::GitRunner& git, const std::filesystem::path& folder,
                                            const platform::EnvPairs& env, std::string_view key);

// "Couldn't write .gitignore: " and the error's text.
std::string gitignore_write_error(const Error& error);

// Lines separated by line feeds (a carriage return before one belongs to the line end); a final
// line feed starts no further line, and the empty text has none.
std::size_t line_count(std::string_view text);

// Appends the text unless the list already holds it, byte for byte.
void push_unique(std::vector<std::string>& list, std::string_view text);

}  // namespace lumo::harness
