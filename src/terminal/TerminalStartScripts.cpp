#include "terminal/TerminalStartScripts.h"

#include "base/Base64.h"
#include "base/CharClasses.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <system_error>

namespace lumo::terminal {

namespace {

constexpr std::string_view kPowershellPrologue =
    "$__u = [System.Text.UTF8Encoding]::new($false); try { [Console]::InputEncoding = $__u; "
    "[Console]::OutputEncoding = $__u } catch {}; $OutputEncoding = $__u; Remove-Variable __u; "
    "Get-ChildItem env:LUMO_* -ErrorAction SilentlyContinue | ForEach-Object { Set-Variable -Name "
    "$_.Name -Value $_.Value -Scope Global }";

constexpr std::string_view kPowershellHookLines[] = {
    R"lumo($global:__lumoPrompt = $function:prompt)lumo",
    R"lumo(function global:prompt {)lumo",
    R"lumo(  $p = & $global:__lumoPrompt)lumo",
    R"lumo(  if (-not $global:__lumoReadLine -and (Test-Path Function:\PSConsoleHostReadLine)) {)lumo",
    R"lumo(    $global:__lumoReadLine = $function:PSConsoleHostReadLine)lumo",
    R"lumo(    function global:PSConsoleHostReadLine {)lumo",
    R"lumo(      $l = & $global:__lumoReadLine)lumo",
    R"lumo(      [Console]::Write([char]27 + ']633;E;' + ($l -replace '[\x00-\x1f]', ' ') + [char]7 + [char]27 + ']633;C' + [char]7))lumo",
    R"lumo(      $l)lumo",
    R"lumo(    })lumo",
    R"lumo(  })lumo",
    R"lumo(  [Console]::Write([char]27 + ']633;A' + [char]7))lumo",
    R"lumo(  $p)lumo",
    R"lumo(})lumo",
};

constexpr std::string_view kBashStartScript =
    R"lumo(# Lumo's terminal (TASK-4b): a login shell's start, then Lumo's prompt marks.
if [ -r /etc/profile ]; then . /etc/profile; fi
for __lumo_f in ~/.bash_profile ~/.bash_login ~/.profile; do if [ -r "$__lumo_f" ]; then . "$__lumo_f"; break; fi; done
unset __lumo_f
__lumo_prompt() { local s=$?; printf '\033]633;A\007'; return $s; }
PROMPT_COMMAND="${PROMPT_COMMAND:+$PROMPT_COMMAND
}__lumo_prompt"
PS0="${PS0}"$'\033]633;C\007'
)lumo";

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();  // one compression round
    v0 ^= word;
  }
};

std::optional<std::string> read_start_script(const std::filesystem::path& path) {
  auto file = platform::open_read_regular(path);
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end(path.string());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The script's file in the folder, made when it is missing or differs; none when it can't be.
std::optional<std::filesystem::path> bash_script_file(const std::filesystem::path& folder) {
  const std::string_view script = bash_start_script();
  const std::filesystem::path path = folder / start_script_file_name(script);
  if (read_start_script(path) == script) return path;
  const std::filesystem::path temporary = folder / (base::new_uuid_v4() + ".tmp");
  {
    auto file = platform::create_exclusive(temporary, platform::WriteAccess::Private);
    if (!file) return std::nullopt;
    if (!file->write_all(script, temporary.string()) || !file->close(temporary.string())) {
      platform::remove_file_quietly(temporary);
      return std::nullopt;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (!ec) return path;
  platform::remove_file_quietly(temporary);
  // Another terminal or instance may have written it meanwhile.
  if (read_start_script(path) == script) return path;
  return std::nullopt;
}

}  // namespace

std::uint64_t text_hash(std::string_view bytes) {
  SipState state;
  std::string data(bytes);
  data.push_back('\xFF');
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t word = 0;
    for (int b = 7; b >= 0; --b)
      word = (word << 8) | static_cast<unsigned char>(data[i + static_cast<std::size_t>(b)]);
    state.absorb(word);
  }
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
  for (std::size_t i = whole; i < data.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
  state.absorb(last);
  state.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i)
    state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::string start_script_file_name(std::string_view script) {
  return fmt::format("lumo-bash-init-{:016x}.sh", text_hash(script));
}

std::string_view powershell_prologue() {
  return kPowershellPrologue;
}

std::string powershell_prompt_hooks() {
  std::string text;
  for (std::string_view line : kPowershellHookLines) {
    if (!text.empty()) text.push_back('\n');
    text.append(line);
  }
  return text;
}

std::string powershell_encoded_command(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  auto unit = [&bytes](std::uint32_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
  };
  for (char32_t c : base::utf8_scalars(text)) {
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return base::base64_encode(bytes);
}

std::string_view bash_start_script() {
  return kBashStartScript;
}

std::string command_prompt_text(const std::optional<std::string>& prompt) {
  const bool usable = prompt && !prompt->empty() && base::is_valid_utf8(*prompt);
  return std::string("$E]633;A$E\\") + (usable ? *prompt : std::string("$P$G"));
}

std::optional<std::filesystem::path> start_script_folder(const std::optional<std::filesystem::path>& data_root) {
  if (!data_root) return std::nullopt;
  const std::filesystem::path folder = *data_root / "term";
  // A link in its place could lead the script anywhere: only a real folder of the user's own.
  if (auto meta = platform::file_metadata_no_follow(folder); meta && meta->kind != platform::FileKind::Folder)
    return std::nullopt;
  if (!platform::secure_private_folder(folder)) return std::nullopt;
  auto meta = platform::file_metadata_no_follow(folder);
  if (!meta || meta->kind != platform::FileKind::Folder) return std::nullopt;
  return folder;
}

TerminalCommand terminal_start_script(const Shell& shell, const StartScriptPlace& place) {
  TerminalCommand command{shell.program, {}, {}};
  switch (shell.kind) {
    case ShellKind::PowerShell7:
    case ShellKind::WindowsPowerShell: {
      std::string text = std::string(powershell_prologue()) + "\n" + powershell_prompt_hooks();
      command.args = {"-NoLogo", "-NoExit", "-EncodedCommand", powershell_encoded_command(text)};
      break;
    }
    case ShellKind::GitBash: {
      std::optional<std::filesystem::path> file;
      if (place.folder) file = bash_script_file(*place.folder);
      if (file) {
        std::string path = file->string();
        std::replace(path.begin(), path.end(), '\\', '/');
        command.args = {"--init-file", std::move(path), "-i"};
      } else {
        command.args = {"--login", "-i"};
      }
      command.env = {{"CHERE_INVOKING", "1"}};
      break;
    }
    case ShellKind::CommandPrompt:
      if (place.style == platform::PathStyle::Windows) {
        command.args = {"/K", "chcp 65001>nul"};
        command.env = {{"PROMPT", command_prompt_text(place.prompt)}};
      } else {
        // The POSIX shell has no prompt hook: it runs interactive, without marks.
        command.args = {"-i"};
      }
      break;
  }
  return command;
}

}  // namespace lumo::terminal
