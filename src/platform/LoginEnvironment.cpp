/*
 * Turns the text of environment files into a variable map, and replaces "%NAME%" references in
 * strings by way of lookup functions. Both file parsers go through for_each_line and
 * split_assignment and write into the caller's map, so a later line replaces an earlier one. In
 * the environment.d form, values are expanded against that same map, which makes the order of
 * lines and files matter. registry_path_var has variables() build the whole map on each call and
 * picks PATH from it.
 */
#include "platform/LoginEnvironment.h"

#include "base/Text.h"

#include <algorithm>

namespace lumo::platform {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Splits "KEY=VALUE" after the line was trimmed; nullopt for anything else.
std::optional<std::pair<std::string, std::string_view>> split_assignment(std::string_view line) {
  if (line.starts_with("export ")) line = base::trim(line.substr(7));
  std::size_t eq = line.find('=');
  // Only the first "=" splits, so "OPTS=a=b" gives OPTS and "a=b". An empty key is refused here,
  // which lets the next test read key[0].
  if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
  std::string_view key = line.substr(0, eq);
  if (!std::all_of(key.begin(), key.end(), is_name_char) || (key[0] >= '0' && key[0] <= '9'))
    return std::nullopt;
  // The value is still a view into the caller's text, so it has to be copied before that text goes
  // away.
  return std::make_pair(std::string(key), line.substr(eq + 1));
}

template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = base::trim(text.substr(0, nl));
    if (!line.empty() && line.front() != '#') fn(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed, and the last line
    // would be read forever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// An unset variable and an empty one give the same answer, so the ":-" default in expand_dollar
// also stands in for a variable set to nothing.
std::string lookup_or_empty(const EnvMap& vars, std::string_view name) {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

// Expands $NAME, ${NAME}, ${NAME:-default} and ${NAME:+alternate} against `vars`.
std::string expand_dollar(std::string_view value, const EnvMap& vars) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '$' || i + 1 >= value.size()) {
      out.push_back(c);
      continue;
    }
    if (value[i + 1] == '{') {
      std::size_t close = value.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.append(value.substr(i));
        break;
      }
      // In "${PATH:+$PATH:}/opt/bin" the name is PATH and the alternate "$PATH:". With PATH as
      // "/usr/bin" the result is "/usr/bin:/opt/bin"; with PATH unset it is "/opt/bin", with no
      // stray colon in front.
      std::string_view inner = value.substr(i + 2, close - i - 2);
      std::size_t op = inner.find(":");
      std::string_view name = inner.substr(0, op);
      std::string current = lookup_or_empty(vars, name);
      if (op != std::string_view::npos && op + 1 < inner.size() && inner[op + 1] == '-') {
        out += current.empty() ? expand_dollar(inner.substr(op + 2), vars) : current;
      } else if (op != std::string_view::npos && op + 1 < inner.size() && inner[op + 1] == '+') {
        if (!current.empty()) out += expand_dollar(inner.substr(op + 2), vars);
      } else {
        out += current;
      }
      // Left on the brace, as the loop's own ++i steps past it; the plain $NAME case below ends on
      // its last character for the same reason.
      i = close;
      continue;
    }
    std::size_t end = i + 1;
    while (end < value.size() && is_name_char(value[end]))
      ++end;
    // No name follows, as in "$/": the dollar stays, and the next character is read on its own.
    if (end == i + 1) {
      out.push_back(c);
      continue;
    }
    out += lookup_or_empty(vars, value.substr(i + 1, end - i - 1));
    i = end - 1;
  }
  return out;
}

}  // namespace

std::string expand_env_strings(std::string_view text, const EnvLookupFn& lookup) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('%', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    std::string_view name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> value = name.empty() ? std::nullopt : lookup(name);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Unknown: the "%" and the name stay; the closing "%" may open the next reference.
      out.push_back('%');
      out.append(name);
      // With only B known, "%A%B%" gives "%A" and then the value of B. Since the closing sign lies
      // after the opening one, each round still moves forward.
      i = close;
    }
  }
  return out;
}

std::string expand_env_references(std::string_view text, const EnvLookupFn& process,
                                  const EnvLookupFn& stored) {
  std::string t = expand_env_strings(text, process);
  std::string out;
  std::string_view rest = t;
  while (true) {
    std::size_t open = rest.find('%');
    if (open == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, open));
    std::size_t close = rest.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(rest.substr(open));
      break;
    }
    std::string_view name = rest.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out += "%%";
      rest.remove_prefix(close + 1);
    } else if (name.find(';') != std::string_view::npos) {
      // In "50%;%BIN%" the text between the first two signs is ";", so only the first sign is
      // copied and %BIN% is still found.
      out.push_back('%');
      rest.remove_prefix(open + 1);
    } else if (auto value = stored(name)) {
      // The stored value is expanded with `process` alone and not scanned again, so stored
      // variables that name each other can't loop.
      out += expand_env_strings(*value, process);
      rest.remove_prefix(close + 1);
    } else {
      out.push_back('%');
      out.append(name);
      out.push_back('%');
      // Unlike in expand_env_strings, the closing sign is used up: in "%A%B%" with only B stored,
      // nothing is replaced.
      rest.remove_prefix(close + 1);
    }
  }
  return out;
}

void apply_etc_environment(std::string_view text, EnvMap& vars) {
  for_each_line(text, [&](std::string_view line) {
    auto assignment = split_assignment(line);
    if (!assignment) return;
    std::string_view value = assignment->second;
    // The length test keeps a lone quote as the value, where one character would otherwise count
    // as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    vars[assignment->first] = std::string(value);
  });
}

void apply_environment_d(std::string_view text, EnvMap& vars) {
  for_each_line(text, [&](std::string_view line) {
    auto assignment = split_assignment(line);
    if (!assignment) return;
    std::string_view value = assignment->second;
    std::string result;
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      result = std::string(value.substr(1, value.size() - 2));
    } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      std::string unescaped;
      std::string_view inner = value.substr(1, value.size() - 2);
      std::string pending;
      // Escaped characters are kept from expansion by expanding the pieces between them.
      for (std::size_t i = 0; i < inner.size(); ++i) {
        // A backslash before any other character, or at the end, is ordinary text and stays.
        if (inner[i] == '\\' && i + 1 < inner.size() &&
            (inner[i + 1] == '"' || inner[i + 1] == '\\' || inner[i + 1] == '$')) {
          // Unescaping first and expanding afterwards would turn "\$HOME" into a reference. Here
          // "\$HOME/$X" with X as "a" puts out "$", then expands "HOME/$X", giving "$HOME/a".
          unescaped += expand_dollar(pending, vars);
          pending.clear();
          unescaped.push_back(inner[++i]);
        } else {
          pending.push_back(inner[i]);
        }
      }
      result = unescaped + expand_dollar(pending, vars);
    } else {
      result = expand_dollar(value, vars);
    }
    // Stored only after the expansion, so "PATH=$PATH:/x" adds to the PATH set before it.
    vars[assignment->first] = std::move(result);
  });
}

// The clock is kept as a pointer and must outlive this object.
LoginEnvironment::LoginEnvironment(std::filesystem::path system_file, std::filesystem::path user_folder,
                                   base::Clock& clock)
    : m_system_file(std::move(system_file)), m_user_folder(std::move(user_folder)), m_clock(&clock) {}

LoginEnvironment LoginEnvironment::of_user(const std::optional<std::filesystem::path>& home,
                                           const EnvVars& env, base::Clock& clock) {
  std::filesystem::path user;
  // A relative XDG_CONFIG_HOME is passed over for the home folder. With neither, `user` stays
  // empty and variables() stops after the system file.
  if (auto config = env.get_non_blank("XDG_CONFIG_HOME"); config && config->starts_with('/'))
    user = std::filesystem::path(*config) / "environment.d";
  else if (home)
    user = *home / ".config" / "environment.d";
  return LoginEnvironment("/etc/environment", user, clock);
}

std::optional<std::string> LoginEnvironment::registry_path_var() const {
  EnvMap vars = variables();
  auto it = vars.find("PATH");
  if (it == vars.end()) return std::nullopt;
  std::string_view value = it->second;
  // An empty value also ends here, as does one of separators only, such as "::".
  if (value.find_first_not_of(':') == std::string_view::npos) return std::nullopt;
  return it->second;
}

}  // namespace lumo::platform
