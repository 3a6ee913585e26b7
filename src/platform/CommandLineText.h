// Command-line texts built by rule: the Windows quoting of arguments (the standard one, and the
// one MSYS programs read), PowerShell and POSIX shell quoting, and PowerShell's encoded commands.
// Pure text; what actually runs on this system is an argument vector (see ProcessCommand.h).
#pragma once

#include <string>
#include <string_view>

namespace lumo::platform {

// One argument as Windows programs split a command line: wrapped in double quotes when it is
// empty or holds a space or tab; backslashes before a double quote doubled and the quote escaped;
// trailing backslashes doubled when quoted.
std::string quote_windows_arg(std::string_view arg);
// One argument as MSYS programs read it: always wrapped in double quotes; a run of n backslashes
// before a double quote becomes 2n+1 backslashes and the quote, n backslashes at the end become
// 2n, other backslashes stay.
std::string quote_arg_wide(std::string_view arg);
// A PowerShell single-quoted string: single quotes and the typographic single quotes (U+2018 to
// U+201B) doubled.
std::string powershell_quote(std::string_view text);
// A POSIX shell single-quoted string: every single quote written as '\''.
std::string sh_quote(std::string_view text);
// A path as one word that PowerShell, cmd and POSIX shells all read as that path: every "\"
// becomes "/"; a leading drive ("C:/") stays in front unquoted; the rest goes in double quotes,
// or, when it holds "$", a backtick or a double quote, in single quotes (each single quote in it
// written as '\''). `C:\Users\dev\x.exe` gives `C:/"Users/dev/x.exe"`; "" gives `""`.
std::string shell_quoted_path(std::string_view path);
// PowerShell's -EncodedCommand form of a script: its UTF-16LE bytes in padded Base64.
std::string powershell_encoded_command(std::string_view script);

}  // namespace lumo::platform
