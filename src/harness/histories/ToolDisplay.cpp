/*
 * Turns what an agent reports about a tool call into the text shown for it. A command wrapped in a
 * shell call is cut down to the inner command when program, folder and options match a known form;
 * otherwise text stays as it came, or the caller gets none. Command text is first split into
 * words, then matched against the shell table, while a command given as a JSON string is matched
 * only against one exact PowerShell form. The overloads without folders read them from the process
 * environment on each call. Tool output is flattened separately, into plain lines.
 */
#include "harness/histories/ToolDisplay.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/GitDiscovery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::harness::acp {

using Json = nlohmann::ordered_json;

namespace {

// One family of shells: its program names, the options that may be dropped without changing what
// is shown, and the options that introduce the command. Unused places hold "".
struct ShellRow {
  std::array<std::string_view, 3> names;
  std::array<std::string_view, 5> skipped;
  std::array<std::string_view, 2> flags;
};

// All entries are lower case, because the words compared with them are lower-cased first.
constexpr std::array<ShellRow, 3> kShells = {{
    {{"cmd", "", ""}, {"/d", "/s", "", "", ""}, {"/c", ""}},
    {{"sh", "zsh", "bash"}, {"-l", "", "", "", ""}, {"-c", "-lc"}},
    {{"pwsh", "powershell", ""}, {"-noprofile", "-nop", "-nologo", "-noninteractive", "-noni"}, {"-command", "-c"}},
}};

template <std::size_t N>
bool contains_word(const std::array<std::string_view, N>& list, std::string_view word) {
  // The empty word is refused up front; otherwise it would match the "" that fills unused places
  // in a row.
  return !word.empty() && std::find(list.begin(), list.end(), word) != list.end();
}

// "/" turned into "\", trailing "\" dropped, lower-cased.
std::string normalise_folder(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return base::to_lower(out);
}

bool is_numbered_powershell_folder(std::string_view folder, std::string_view program_files) {
  // The folder must already be normalised, as the prefix is. Below "c:\program files\powershell\"
  // one more level is accepted if it starts with a digit: "7" and "7-preview" pass, "modules" and
  // "7\sub" don't.
  std::string prefix = normalise_folder(program_files) + "\\powershell\\";
  if (!folder.starts_with(prefix)) return false;
  std::string_view version = folder.substr(prefix.size());
  return !version.empty() && version.find('\\') == std::string_view::npos && base::is_ascii_digit(version.front());
}

// Compares normalised text only and never looks at the disk, so each known folder is normalised
// here just as the caller did with `folder`. On POSIX "/bin" becomes "\bin" on both sides and
// still matches.
bool is_trusted_shell_folder(std::string_view folder, const WellKnownFolders& folders) {
  std::string root = normalise_folder(folders.system_root);
  if (folder == root + "\\system32" || folder == root + "\\system32\\windowspowershell\\v1.0") return true;
  for (const std::string& p : folders.program_files) {
    if (platform::is_root_bin_dir(folder, normalise_folder(p) + "\\git")) return true;
    if (is_numbered_powershell_folder(folder, p)) return true;
  }
  if (folders.local_git && platform::is_root_bin_dir(folder, normalise_folder(*folders.local_git))) return true;
  for (const std::string& dir : folders.posix_shell_dirs)
    if (folder == normalise_folder(dir)) return true;
  return false;
}

// The next scalar of valid-or-not UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> next_scalar(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // The lead byte's high bits give the length. A byte that can't start a sequence counts as one
  // byte long, so a caller that steps by the length always moves forward.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
  if (at + length > text.size()) return {lead, 1};
  // The shift leaves just the lead byte's value bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C2 A0 that is 2, then 2 * 64 + 32 = 160, the no-break space.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence that is cut short or broken gives back its lead byte alone, and reading resumes
    // at the next byte.
    if ((byte(at + i) & 0xC0) != 0x80) return {lead, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return {value, length};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Gives the inner command of a shell call, or none when anything departs from the known forms:
// {"/bin/bash", "-lc", "ls -a"} gives "ls -a". Callers take none as "not unwrapped".
std::optional<std::string> unwrap(const std::vector<std::string>& words, const WellKnownFolders& folders) {
  if (words.empty()) return std::nullopt;
  std::string first = normalise_folder(words.front());
  // A bare name such as "bash" has no folder part, so the folder check applies only to a program
  // given with a path.
  if (std::size_t cut = first.rfind('\\'); cut != std::string::npos) {
    std::string_view folder = std::string_view(first).substr(0, cut);
    // The folder is compared as text, so "." and ".." parts, which could make it name another
    // place than it spells, are refused first.
    for (std::string_view part : base::split(folder, '\\'))
      if (part == "." || part == "..") return std::nullopt;
    if (!is_trusted_shell_folder(folder, folders)) return std::nullopt;
  }
  std::string_view raw = words.front();
  if (std::size_t cut = raw.find_last_of("\\/"); cut != std::string_view::npos) raw = raw.substr(cut + 1);
  // Taken from the word as given, not from `first`, with the folder and ".exe" cut off:
  // "C:\X\PWSH.EXE" gives "pwsh".
  std::string name = base::ascii_lower(raw);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  const ShellRow* row = nullptr;
  for (const ShellRow& candidate : kShells)
    if (contains_word(candidate.names, name)) row = &candidate;
  if (!row || words.size() < 2) return std::nullopt;
  std::vector<std::string_view> left;
  // Drops the harmless options, keeping the rest in order and in their own case: {"bash", "-l",
  // "-c", "ls"} leaves {"-c", "ls"}.
  for (std::size_t i = 1; i < words.size(); ++i)
    if (!contains_word(row->skipped, base::ascii_lower(words[i]))) left.push_back(words[i]);
  // Exactly the command option and one command must remain. With further arguments, as in bash -c
  // 'echo $1' x y, showing the command alone would leave part of the call out, so the call stays
  // whole.
  if (left.size() != 2 || !contains_word(row->flags, base::ascii_lower(left[0]))) return std::nullopt;
  std::string_view command = base::trim(left[1]);
  // PowerShell reads "-" as "take the commands from standard input", so there is no command to
  // show.
  if (command.empty() || command == "-") return std::nullopt;
  return std::string(command);
}

}  // namespace

WellKnownFolders well_known_folders(const platform::EnvVars& env) {
  WellKnownFolders folders;
  folders.system_root = env.get("SystemRoot").value_or("");
  // An empty root would turn the accepted folder into plain "\system32", so an unset or empty
  // variable falls back to the usual place.
  if (folders.system_root.empty()) folders.system_root = "C:\\Windows";
  // Two of these may name the same folder; the list is only searched, so a duplicate does no harm.
  for (std::string_view name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"})
    if (auto value = env.get(name); value && !value->empty()) folders.program_files.push_back(*value);
  if (auto local = env.get("LOCALAPPDATA"); local && !local->empty()) folders.local_git = *local + "\\Programs\\Git";
#ifndef _WIN32
  folders.posix_shell_dirs = {"/bin", "/usr/bin"};
#endif
  return folders;
}

WellKnownFolders well_known_folders() {
  return well_known_folders(platform::EnvVars::process());
}

std::optional<std::string> tool_command_display(const std::vector<std::string>& words, const WellKnownFolders& folders) {
  return unwrap(words, folders);
}

std::optional<std::string> tool_command_display(const std::vector<std::string>& words) {
  return unwrap(words, well_known_folders());
}

// Splits text much as a POSIX shell does, without expanding anything. Quoted and bare pieces that
// touch form one word: a"b c"d gives "ab cd". A backslash outside quotes is an ordinary character,
// so bare Windows paths survive. An unclosed quote gives none, while empty text gives an empty
// list.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, end - i - 1));
      // Set even when nothing stood between the quotes, so that '' yields an empty word instead of
      // vanishing.
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      std::size_t j = i + 1;
      bool closed = false;
      while (j < text.size()) {
        char d = text[j];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          if (j + 1 >= text.size()) return std::nullopt;  // a lone backslash at the end
          char e = text[j + 1];
          // Inside double quotes a backslash escapes only these four characters. Before any other
          // it is kept, so "C:\new" stays C:\new, while "a\\b" becomes a\b.
          if (e == '"' || e == '$' || e == '\\' || e == '`') {
            word += e;
          } else {
            word += d;
            word += e;
          }
          j += 2;
          continue;
        }
        word += d;
        ++j;
      }
      if (!closed) return std::nullopt;
      in_word = true;
      i = j + 1;
    } else {
      // Works on whole scalars, so a multi-byte space separates words and a multi-byte letter is
      // copied complete.
      auto [scalar, length] = next_scalar(text, i);
      if (is_unicode_space(scalar)) {
        if (in_word) words.push_back(std::move(word));
        // The word may have just been moved from, which leaves its content unspecified; clearing
        // it makes it usable again.
        word.clear();
        in_word = false;
      } else {
        word.append(text.substr(i, length));
        in_word = true;
      }
      i += length;
    }
  }
  // The last word has no space after it to end it.
  if (in_word) words.push_back(std::move(word));
  return words;
}

// For example, bash -lc 'git status' gives "git status". Text that can't be split or unwrapped
// comes back unchanged, so the caller always has something to show.
std::string acp_tool_call_text(std::string_view text, const WellKnownFolders& folders) {
  auto words = split_shell_words(text);
  if (!words) return std::string(text);
  if (auto inner = unwrap(*words, folders)) return *inner;
  return std::string(text);
}

std::string acp_tool_call_text(std::string_view text) {
  return acp_tool_call_text(text, well_known_folders());
}

std::optional<std::string> acp_tool_command(const Json* raw_input, const WellKnownFolders& folders) {
  if (!raw_input || !raw_input->is_object()) return std::nullopt;
  auto found = raw_input->find("command");
  // "cmd" is looked at only when "command" is absent; a "command" of another type isn't replaced
  // by it.
  if (found == raw_input->end()) found = raw_input->find("cmd");
  if (found == raw_input->end()) return std::nullopt;
  if (found->is_array()) {
    std::vector<std::string> words;
    for (const Json& item : *found) {
      if (!item.is_string()) return std::nullopt;
      words.push_back(item.get<std::string>());
    }
    // An argument list that isn't a known shell call gives none, unlike a string, which is
    // returned as it stands.
    return unwrap(words, folders);
  }
  if (found->is_string()) {
    const std::string& text = found->get_ref<const std::string&>();
    // A string is not split into words, so bash -lc 'ls' given as one string is shown whole.
    if (auto inner = unwrap_powershell_command(text, folders.system_root)) return inner;
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> acp_tool_command(const Json* raw_input) {
  return acp_tool_command(raw_input, well_known_folders());
}

// Accepts just one shape: the quoted full path of Windows PowerShell under the system root, then
// -Command and a single-quoted command up to the very end. The path is compared without regard to
// case, the option exactly.
std::optional<std::string> unwrap_powershell_command(std::string_view text, std::string_view system_root) {
  std::string_view root = system_root;
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
  std::string path = std::string(root) + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  // A quote in the path would make the search for its closing quote below stop in the wrong place.
  if (path.find_first_of("\"'") != std::string::npos) return std::nullopt;
  std::string doubled;
  // Some text carries the path with its backslashes still escaped, so the doubled spelling is
  // accepted too.
  for (char c : path) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  if (!text.starts_with('"')) return std::nullopt;
  std::size_t close = text.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string program = base::ascii_lower(text.substr(1, close - 1));
  if (program != base::ascii_lower(path) && program != base::ascii_lower(doubled)) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  constexpr std::string_view kOption = " -Command '";
  // The two extra characters are at least one of the command and its closing quote. Without that
  // minimum the option's opening quote could pass as the closing one, and the length below would
  // wrap around. For " -Command 'ls'" it is 14 - 11 - 1 = 2.
  if (!rest.starts_with(kOption) || rest.size() < kOption.size() + 2 || rest.back() != '\'') return std::nullopt;
  std::string_view inner = rest.substr(kOption.size(), rest.size() - kOption.size() - 1);
  // PowerShell takes the curly forms as single quotes too. Any of them inside could end the string
  // early or stand for an escaped quote, so the text isn't a plain literal and is left wrapped.
  for (std::string_view quote : {"'", "\u2018", "\u2019", "\u201A", "\u201B"})
    if (inner.find(quote) != std::string_view::npos) return std::nullopt;
  return std::string(inner);
}

// Shortens the command in a text with an "Action: exec " line and leaves the other lines alone:
// "Action: exec bash -lc 'ls'" becomes "Action: ls". Only the first such line is handled.
std::string acp_exec_action_text(std::string_view text, const WellKnownFolders& folders) {
  std::vector<std::string_view> lines = base::split(text, '\n');
  constexpr std::string_view kAction = "Action: exec ";
  auto start = std::find_if(lines.begin(), lines.end(), [&](std::string_view l) { return l.starts_with(kAction); });
  if (start == lines.end()) return std::string(text);
  // A command may run over several lines, so it lasts until the next known label or the end of the
  // text.
  auto end = std::find_if(start + 1, lines.end(), [](std::string_view l) {
    return l.starts_with("Status:") || l.starts_with("Risk:") || l.starts_with("Authorization:") ||
           l.starts_with("Rationale:");
  });
  std::string block;
  for (auto it = start; it != end; ++it) {
    if (it != start) block += '\n';
    block.append(*it);
  }
  std::string_view command = block;
  while (command.starts_with(kAction)) command.remove_prefix(kAction.size());
  command = base::trim_end(command);
  std::string shown = acp_tool_call_text(command, folders);
  // Nothing was unwrapped, so the original is returned with its "exec" and its trailing blanks
  // intact.
  if (shown == command) return std::string(text);
  std::string out;
  auto add = [&](std::string_view line) {
    out.append(line);
    out += '\n';
  };
  for (auto it = lines.begin(); it != start; ++it) add(*it);
  add("Action: " + shown);
  for (auto it = end; it != lines.end(); ++it) add(*it);
  // Each line was added with a newline, one more than there are gaps between lines. The Action
  // line is always there, so `out` isn't empty.
  out.pop_back();
  return out;
}

std::string acp_exec_action_text(std::string_view text) {
  return acp_exec_action_text(text, well_known_folders());
}

namespace {

// Puts the mark before each line: "a\nb" with "- " gives "- a\n- b\n". A final newline adds no
// empty marked line, and empty text adds nothing.
void append_diff_lines(std::string& out, std::string_view text, std::string_view mark) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The carriage return goes only when a newline follows it; one at the very end of the text is
    // kept.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.append(mark).append(line) += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// Joins the entries in order and skips those of an unknown type or without the expected members;
// anything but an array gives empty text.
std::string acp_terminal_output(const Json& contents) {
  std::string out;
  if (!contents.is_array()) return out;
  for (const Json& entry : contents) {
    const std::string* type = base::string_member(entry, "type");
    if (!type) continue;
    if (*type == "content") {
      auto block = entry.find("content");
      if (block == entry.end() || !block->is_object()) continue;
      const std::string* block_type = base::string_member(*block, "type");
      const std::string* text = base::string_member(*block, "text");
      if (!block_type || *block_type != "text" || !text) continue;
      out += *text;
      // Keeps the next entry from continuing on this one's last line.
      if (!text->ends_with('\n')) out += '\n';
    } else if (*type == "diff") {
      // The two texts are not compared: all old lines come first, then all new ones, so unchanged
      // lines appear twice. Without "oldText" only "+ " lines follow the header.
      const std::string* path = base::string_member(entry, "path");
      out += "--- ";
      if (path) out += *path;
      out += '\n';
      if (const std::string* old_text = base::string_member(entry, "oldText"))
        append_diff_lines(out, *old_text, "- ");
      if (const std::string* new_text = base::string_member(entry, "newText"))
        append_diff_lines(out, *new_text, "+ ");
    } else if (*type == "terminal") {
      // The entry's own output isn't read here; a fixed line stands in its place.
      out += "(terminal output)\n";
    }
  }
  return out;
}

}  // namespace lumo::harness::acp
