// Regular expressions through PCRE2 in UTF and Unicode-property mode. Never std::regex.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {

enum class RegexCase { Sensitive, Insensitive };

class Regex {
 public:
  struct Group {
    std::size_t begin = 0;  // byte offsets into the searched text
    std::size_t end = 0;
  };
  struct Match {
    // Group 0 is the whole match; a group that did not take part is nullopt.
    std::vector<std::optional<Group>> groups;
    std::string_view text(std::string_view subject, std::size_t group = 0) const;
  };

  // Fails with PCRE2's message and the offset when the pattern does not compile.
  static Result<Regex> compile(std::string_view pattern, RegexCase case_mode = RegexCase::Sensitive);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // The first match at or after byte `start`. Subjects that are not valid UTF-8 never match.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  bool is_match(std::string_view subject) const { return search(subject).has_value(); }
  // Every non-overlapping match, left to right.
  std::vector<Match> search_all(std::string_view subject) const;
  // Replaces every match with `replacement` taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumo::base
