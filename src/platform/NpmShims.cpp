/*
 * Works out from a batch shim's text which process it would start, by matching that text instead
 * of interpreting batch code. There are two ways in: npm_shim_target compares the file with a
 * fixed template, while cmd_shim_target has parse_npm_cmd_shim reduce it to a program and
 * arguments and then checks that these lead to a real file. Both go through read_small_text and
 * shim_lines, and both ask find_node_for when Node is the program. A shim that isn't understood
 * gives nullopt, so a caller must be ready to run it another way.
 */
#include "platform/NpmShims.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramSearch.h"
#include "platform/detail/Words.h"

#include <algorithm>
#include <array>

namespace lumo::platform {

namespace {

// The limit itself is already too big: a file of 16,383 bytes is accepted, one of 16,384 is not.
constexpr std::size_t kMaxShimBytes = 16384;
// Bounds the wait for npm-prefix.js; when it runs out, npm_shim_target keeps the script beside the
// shim.
constexpr auto kPrefixProbeLimit = std::chrono::seconds(10);

// npm.cmd and npx.cmd as Node.js ships them, lowercased; {x} is "npm" or "npx".
constexpr std::array<std::string_view, 16> kNpmTemplate = {
    ":: created by npm, please don't edit manually.",
    "@echo off",
    "setlocal",
    "set \"node_exe=%~dp0\\node.exe\"",
    "if not exist \"%node_exe%\" (",
    "set \"node_exe=node\"",
    ")",
    "set \"npm_prefix_js=%~dp0\\node_modules\\npm\\bin\\npm-prefix.js\"",
    "set \"{x}_cli_js=%~dp0\\node_modules\\npm\\bin\\{x}-cli.js\"",
    "for /f \"delims=\" %%f in ('call \"%node_exe%\" \"%npm_prefix_js%\"') do (",
    "set \"npm_prefix_{x}_cli_js=%%f\\node_modules\\npm\\bin\\{x}-cli.js\"",
    ")",
    "if exist \"%npm_prefix_{x}_cli_js%\" (",
    "set \"{x}_cli_js=%npm_prefix_{x}_cli_js%\"",
    ")",
    "\"%node_exe%\" \"%{x}_cli_js%\" %*",
};

// The lines npm's shim writer puts around the command, lowercased.
constexpr std::string_view kFixedLines[] = {
    "@echo off",
    "goto start",
    ":find_dp0",
    "set dp0=%~dp0",
    "exit /b",
    "endlocal",
    "if exist \"%dp0%\\node.exe\" (",
    "@if exist \"%~dp0\\node.exe\" (",
    "set \"_prog=%dp0%\\node.exe\"",
    "@set pathext=%pathext:;.js;=;%",
    ":start",
    "setlocal",
    "@setlocal",
    "call :find_dp0",
    "exit /b %errorlevel%",
    ")",
    ") else (",
    "set \"_prog=node\"",
    "set pathext=%pathext:;.js;=;%",
};

// Must be cut off before the line is split: otherwise "endlocal" would be taken as the program,
// and the "&" after it would fail the kForbidden check.
constexpr std::string_view kLauncherPrefix = "endlocal & goto #_undefined_# 2>nul || title %comspec% & ";
// Compared with the first token once its quotes are gone and it is lowercased. "%_prog%" belongs
// here because the fixed lines set it to either the node.exe beside the shim or plain "node".
constexpr std::string_view kNodePrograms[] = {"node", "%~dp0\\node.exe", "%dp0%\\node.exe", "%_prog%"};
// Characters that cmd.exe could treat specially or that would end a line. A token still holding
// one after the folder is filled in has a meaning this parser doesn't work out, for example
// another variable such as "%HOME%".
constexpr std::string_view kForbidden = "^!%&<|>\"\r\n";

// The lines split at line feeds (one carriage return before each removed), trimmed, without the
// empty ones.
std::vector<std::string> shim_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Done before trim, and for one carriage return only; trim then deals with the white space
    // around the line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim(line);
    if (!line.empty()) lines.emplace_back(line);
    // The text after the last line feed is handled before the loop ends, so a file without a final
    // line break loses nothing.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Splits a command line into tokens; nullopt for an unclosed or stray double quote.
std::optional<std::vector<std::string>> tokenize(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t len = 0;
    if (detail::is_space_at(line, i, len)) {
      i += len;
      continue;
    }
    if (line[i] == '"') {
      std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      // The quotes are dropped and the white space between them is kept, so "C:\My Tools\a.js"
      // stays one token; an empty pair of quotes gives an empty token.
      tokens.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t start = i;
    // The step below relies on is_space_at setting len even when it returns false; a len of zero
    // would keep the loop from advancing.
    while (i < line.size() && !detail::is_space_at(line, i, len)) {
      if (line[i] == '"') return std::nullopt;
      i += len;
    }
    tokens.emplace_back(line.substr(start, i - start));
  }
  return tokens;
}

// Only `text` is lowercased, so `prefix` must be given in lower case or it can't match.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// "%dp0%" and then "%~dp0" at the start of a token stand for the shim's folder.
std::string substitute_folder(std::string token, const std::string& folder) {
  // With the folder C:\npm, "%~dp0\node_modules\x\cli.js" becomes "C:\npm\node_modules\x\cli.js".
  // Backslashes after the reference are dropped first, so exactly one separates the folder from
  // the rest. A reference further inside a token stays, and its "%" then makes the parser refuse
  // the shim.
  for (std::string_view reference : {"%dp0%", "%~dp0"}) {
    if (!starts_with_nocase(token, reference)) continue;
    std::string_view rest = std::string_view(token).substr(reference.size());
    while (rest.starts_with('\\'))
      rest.remove_prefix(1);
    token = folder + "\\" + std::string(rest);
  }
  return token;
}

// The Windows test is made as well because std::filesystem judges by the rules of the system it
// runs on, and on a POSIX system "C:\x.exe" isn't absolute to it.
bool is_full_path_text(const std::string& text) {
  return std::filesystem::path(text).is_absolute() || is_absolute_name(text, PathStyle::Windows);
}

}  // namespace

std::optional<std::string> read_small_text(const std::filesystem::path& file, base::Clock& clock) {
  auto bytes = read_bytes_retry(file, clock);
  if (!bytes || bytes->size() >= kMaxShimBytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<ShimCommand> parse_npm_cmd_shim(const std::filesystem::path& shim, base::Clock& clock) {
  auto text = read_small_text(shim, clock);
  if (!text) return std::nullopt;
  if (!shim.has_parent_path()) return std::nullopt;
  std::string folder = base::to_valid_utf8(shim.parent_path().string());
  std::vector<std::string> commands;
  for (const std::string& line : shim_lines(*text)) {
    std::string lower = base::ascii_lower(line);
    if (std::find(std::begin(kFixedLines), std::end(kFixedLines), lower) != std::end(kFixedLines)) continue;
    // A line that is neither fixed nor passes on the caller's arguments makes the whole shim
    // unknown, since skipping it could change what gets run.
    if (!line.ends_with(" %*")) return std::nullopt;
    std::string_view command = base::trim(std::string_view(line).substr(0, line.size() - 3));
    if (starts_with_nocase(command, kLauncherPrefix)) command.remove_prefix(kLauncherPrefix.size());
    while (command.starts_with('@'))
      command.remove_prefix(1);
    commands.emplace_back(base::trim(command));
  }
  // A file made of fixed lines alone starts nothing.
  if (commands.empty()) return std::nullopt;
  std::optional<ShimCommand> result;
  for (const std::string& line : commands) {
    auto tokens = tokenize(line);
    if (!tokens || tokens->empty()) return std::nullopt;
    ShimCommand command;
    std::string lower_program = base::ascii_lower(tokens->front());
    bool node = std::find(std::begin(kNodePrograms), std::end(kNodePrograms), lower_program) !=
                std::end(kNodePrograms);
    for (std::size_t i = 0; i < tokens->size(); ++i) {
      if (i == 0 && node) {
        // The several spellings of Node become one name, so the branches of a shim can compare
        // equal. Skipping the rest of the loop also keeps "%_prog%" from being refused for its
        // percent signs.
        command.program = "node";
        continue;
      }
      std::string token = substitute_folder((*tokens)[i], folder);
      // Checked after the folder is put in, so a folder such as C:\R&D makes the shim unrecognised
      // too.
      if (token.find_first_of(kForbidden) != std::string::npos) return std::nullopt;
      if (i == 0)
        command.program = std::move(token);
      else
        command.args.push_back(std::move(token));
    }
    // A shim with an if/else has one command line per branch. `"%~dp0\node.exe" "%~dp0\cli.js" %*`
    // and `node "%~dp0\cli.js" %*` both give "node" with the same argument and agree; if they
    // differed, the choice would depend on the branch taken.
    if (result && *result != command) return std::nullopt;
    result = std::move(command);
  }
  return result;
}

std::string pathext_without_js(std::string_view pathext) {
  std::string out;
  std::size_t i = 0;
  while (i < pathext.size()) {
    // ".COM;.JS;.EXE" becomes ".COM;.EXE". The semicolon written back isn't looked at again, so
    // ";.js;.js;" becomes ";.js;", and a ".js" entry at either end of the list stays because it
    // lacks a semicolon on one side.
    if (pathext.size() - i >= 5 && base::ascii_lower(pathext.substr(i, 5)) == ";.js;") {
      out.push_back(';');
      i += 5;
    } else {
      out.push_back(pathext[i++]);
    }
  }
  return out;
}

std::optional<NodeCommand> find_node_for(const std::filesystem::path& folder, const ProgramContext& context) {
  bool windows = context.style() == PathStyle::Windows;
  std::filesystem::path beside = folder / (windows ? "node.exe" : "node");
  // Node beside the shim comes first and needs no extra variables. On Windows being a file is
  // enough; elsewhere it must also be runnable.
  if (windows ? is_file(beside) : is_runnable_file(beside, PathStyle::Posix)) return NodeCommand{beside, {}};
  auto found = find_program("node", context.search_path, context.rules);
  if (!found) return std::nullopt;
  NodeCommand node{*found, {}};
  if (windows) {
    // A PATHEXT that is missing or isn't valid UTF-8 becomes an empty value, and the pair is added
    // all the same.
    std::string pathext = context.env.get("PATHEXT").value_or("");
    if (!base::is_valid_utf8(pathext)) pathext.clear();
    node.env.emplace_back("PATHEXT", pathext_without_js(pathext));
  }
  return node;
}

std::optional<CommandSpec> npm_shim_target(const std::filesystem::path& shim, bool run_prefix,
                                           const ProgramContext& context) {
  auto text = read_small_text(shim, *context.clock);
  if (!text) return std::nullopt;
  std::vector<std::string> lines = shim_lines(*text);
  for (std::string& line : lines)
    line = base::ascii_lower(line);
  // Checked before the comparison, which uses the same index for both lists.
  if (lines.size() != kNpmTemplate.size()) return std::nullopt;
  std::optional<std::string> which;
  // "{x}" is filled in with one name for the whole file, so a shim mixing npm and npx lines
  // matches neither.
  for (std::string_view x : {"npm", "npx"}) {
    bool all = true;
    for (std::size_t i = 0; i < lines.size() && all; ++i)
      all = lines[i] == base::replace_all(kNpmTemplate[i], "{x}", x);
    if (all) {
      which = std::string(x);
      break;
    }
  }
  if (!which || !shim.has_parent_path()) return std::nullopt;
  std::filesystem::path folder = shim.parent_path();
  std::filesystem::path npm_folder = folder / "node_modules" / "npm" / "bin";
  auto node = find_node_for(folder, context);
  if (!node) return std::nullopt;
  std::filesystem::path script = npm_folder / (*which + "-cli.js");
  if (run_prefix) {
    ProcCommand probe(node->program.string());
    probe.arg((npm_folder / "npm-prefix.js").string()).set_stdin(Stdio::Null);
    if (auto output = command_output_limited(probe, kPrefixProbeLimit, *context.clock);
        output && !output->timed_out) {
      // The shim's "for /f" loop sets its variable again for each printed line, so the last
      // non-empty one counts.
      std::vector<std::string> printed = shim_lines(base::to_valid_utf8(output->out));
      if (!printed.empty()) {
        std::filesystem::path candidate =
            std::filesystem::path(printed.back()) / "node_modules" / "npm" / "bin" / (*which + "-cli.js");
        // The script beside the shim stays the choice unless the one under the prefix exists, as
        // with the shim's own "if exist".
        if (is_file(candidate)) script = candidate;
      }
    }
  }
  return CommandSpec{node->program.string(), {script.string()}, {}, std::nullopt};
}

std::optional<CommandSpec> cmd_shim_target(const std::filesystem::path& shim, const ProgramContext& context) {
  if (!shim.has_parent_path()) return std::nullopt;
  auto command = parse_npm_cmd_shim(shim, *context.clock);
  if (!command) return std::nullopt;
  if (command->program == "node") {
    // Options for Node may come before the script, so every argument is tried, not just the first.
    bool names_file = std::any_of(command->args.begin(), command->args.end(),
                                  [](const std::string& a) { return is_file(a); });
    if (!names_file) return std::nullopt;
    auto node = find_node_for(shim.parent_path(), context);
    if (!node) return std::nullopt;
    return CommandSpec{node->program.string(), command->args, node->env, std::nullopt};
  }
  std::filesystem::path program(command->program);
  auto extension = lowercase_extension(command->program);
  // Only an .exe with a full path is started directly: a bare name would depend on the current
  // folder or a search.
  if (extension == ".exe" && is_full_path_text(command->program) && is_file(program))
    return CommandSpec{command->program, command->args, {}, std::nullopt};
  return std::nullopt;
}

}  // namespace lumo::platform
