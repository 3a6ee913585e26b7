#include "base/Regex.h"

#include "base/Assert.h"
#include "base/Text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

namespace lumo::base {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::size_t group_count = 0;  // capture groups plus group 0

  ~Impl() { pcre2_code_free(code); }
};

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The start of the character after the one at `pos`, in a subject known to be valid UTF-8.
std::size_t next_char(std::string_view subject, std::size_t pos) {
  ++pos;
  while (pos < subject.size() && is_continuation_byte(subject[pos]))
    ++pos;
  return pos;
}

// One match at or after `start` (a character start) in a subject already checked to be valid
// UTF-8, so PCRE2 need not check it again on every call of a loop.
std::optional<Regex::Match> match_from(const pcre2_code* code, std::size_t group_count,
                                       pcre2_match_data* data, std::string_view subject, std::size_t start) {
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             PCRE2_NO_UTF_CHECK, data, nullptr);
  // Negative: no match, or a match or depth limit hit on a runaway pattern; both count as no match.
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Regex::Match match;
  match.groups.resize(group_count);
  // Groups past rc did not take part; PCRE2 leaves their slots undefined.
  for (std::size_t g = 0; g < static_cast<std::size_t>(rc) && g < group_count; ++g) {
    if (ovector[2 * g] == PCRE2_UNSET) continue;
    match.groups[g] = Regex::Group{ovector[2 * g], ovector[2 * g + 1]};
  }
  return match;
}

}  // namespace

std::string_view Regex::Match::text(std::string_view subject, std::size_t group) const {
  if (group >= groups.size() || !groups[group]) return {};
  return subject.substr(groups[group]->begin, groups[group]->end - groups[group]->begin);
}

Result<Regex> Regex::compile(std::string_view pattern, RegexCase case_mode) {
  // \C could end a match inside a character, and later searches start where a match ended.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
  if (case_mode == RegexCase::Insensitive) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                   &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(error_code, buffer, sizeof buffer);
    const std::string_view reason = length >= 0 ? std::string_view(reinterpret_cast<const char*>(buffer),
                                                                   static_cast<std::size_t>(length))
                                                : std::string_view("unknown error");
    return Error(
        fmt::format("The regular expression does not compile: {} at offset {}.", reason, error_offset));
  }
  auto impl = std::make_unique<Impl>();
  impl->code = code;
  std::uint32_t capture_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  impl->group_count = capture_count + 1;
  return Regex(std::move(impl));
}

Regex::Regex(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t start) const {
  LUMO_ASSERT(m_impl, "a moved-from Regex is not searched");
  if (start > subject.size() || !is_valid_utf8(subject)) return std::nullopt;
  // PCRE2 must start on a character; "at or after" a byte inside one means the next character.
  while (start < subject.size() && is_continuation_byte(subject[start]))
    ++start;
  // Match data per call keeps one Regex usable from many threads at once.
  MatchData data(pcre2_match_data_create_from_pattern(m_impl->code, nullptr));
  if (!data) return std::nullopt;
  return match_from(m_impl->code, m_impl->group_count, data.get(), subject, start);
}

std::vector<Regex::Match> Regex::search_all(std::string_view subject) const {
  LUMO_ASSERT(m_impl, "a moved-from Regex is not searched");
  std::vector<Match> matches;
  if (!is_valid_utf8(subject)) return matches;
  MatchData data(pcre2_match_data_create_from_pattern(m_impl->code, nullptr));
  if (!data) return matches;
  std::size_t start = 0;
  while (start <= subject.size()) {
    auto match = match_from(m_impl->code, m_impl->group_count, data.get(), subject, start);
    if (!match) break;
    const Group whole = *match->groups[0];
    matches.push_back(std::move(*match));
    // After an empty match the next search starts one character on, or it would find the same
    // empty match again forever.
    if (whole.end > whole.begin) {
      start = whole.end;
    } else if (whole.end == subject.size()) {
      break;
    } else {
      start = next_char(subject, whole.end);
    }
  }
  return matches;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  for (const Match& match : search_all(subject)) {
    const Group& whole = *match.groups[0];
    out.append(subject.substr(copied, whole.begin - copied));
    out.append(replacement);
    copied = whole.end;
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace lumo::base

// pcre2.h was configured for this file alone (files may be compiled together in unity batches).
#undef PCRE2_CODE_UNIT_WIDTH
