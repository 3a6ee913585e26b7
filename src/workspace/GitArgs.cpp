#include "workspace/GitArgs.h"

#include "base/Assert.h"
#include "base/Text.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::workspace {

GitArgs::GitArgs(std::initializer_list<std::string_view> fixed) {
  for (std::string_view arg : fixed)
    m_args.emplace_back(arg);
}

GitArgs& GitArgs::add(std::string_view fixed) {
  LUMO_ASSERT(!m_values && !m_paths, "git would read an option after the values as one more value");
  m_args.emplace_back(fixed);
  return *this;
}

GitArgs& GitArgs::revision(std::string_view value) {
  LUMO_ASSERT(!m_paths, "git reads whatever follows \"--\" as a path");
  if (!m_values) m_args.emplace_back("--end-of-options");
  m_values = true;
  m_args.emplace_back(value);
  return *this;
}

GitArgs& GitArgs::path(std::string_view value) {
  if (!m_paths) m_args.emplace_back("--");
  m_paths = true;
  m_args.emplace_back(value);
  return *this;
}

Result<void> check_not_option(std::string_view value) {
  if (value.starts_with('-'))
    return Error(fmt::format("\"{}\" can't be used here: it begins with \"-\"", base::to_valid_utf8(value)),
                 base::ErrorKind::InvalidData);
  return {};
}

Result<void> check_start_text(std::string_view text) {
  text = base::trim(text);
  if (text.starts_with("pr:")) {
    std::string_view number = text.substr(3);
    bool digits = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
      return Error(fmt::format("\"{}\" isn't a pull request: write pr: and its number, for example pr:42",
                               base::to_valid_utf8(text)),
                   base::ErrorKind::InvalidData);
    return {};
  }
  if (text.starts_with('-'))
    return Error(fmt::format("\"{}\" can't be a branch: a branch name doesn't begin with \"-\"",
                             base::to_valid_utf8(text)),
                 base::ErrorKind::InvalidData);
  return {};
}

}  // namespace lumo::workspace
