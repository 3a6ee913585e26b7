/*
 * Reads the text of a context report into token figures and category rows, then combines them with
 * account limits and session facts into one JSON body. Parsing goes from the outer JSON to its
 * result text, then to the tokens line and the table, and both of these share one token-count
 * parser. The tokens line is required, while a report without table rows still parses, with no
 * categories. No state is kept between calls.
 */
#include "store/ContextReport.h"

#include "base/JsonTree.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace lumo::store {

namespace {

constexpr std::string_view kTokensMarker = "**Tokens:**";
constexpr std::string_view kAutocompact = "autocompact";

// A decimal floating-point number and nothing else: an optional sign, digits with an optional
// point and exponent, or "inf"/"infinity"/"nan" in any letter case.
std::optional<double> parse_decimal_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars accepts no leading plus. It would accept a
  // minus, so a second sign is refused here: "+-5" is no number.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used, so "12abc" gives nothing, and neither does a value outside the
  // range of a double.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// Only the first line with the marker counts; when its figures don't read, later lines are not
// tried. For example, "**Tokens:** 12.3k / 200k (6%)" gives 12300 and 200000.
std::optional<std::pair<std::uint64_t, std::uint64_t>> tokens_line_figures(std::string_view result) {
  for (std::string_view line : base::split_lines(result)) {
    std::size_t marker = line.find(kTokensMarker);
    if (marker == std::string_view::npos) continue;
    std::string_view rest = line.substr(marker + kTokensMarker.size());
    // A repeated marker on the same line ends the text; without one, find gives npos and substr
    // keeps everything.
    rest = base::trim(rest.substr(0, rest.find(kTokensMarker)));
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto used = parse_token_count(rest.substr(0, slash));
    std::string_view after = base::trim(rest.substr(slash + 1));
    // The size stops at the first whitespace, so a percentage after it is not taken as part of the
    // number.
    auto size = parse_token_count(after.substr(0, after.find_first_of(" \t\r\n\f\v")));
    if (!used || !size) return std::nullopt;
    return std::pair{*used, *size};
  }
  return std::nullopt;
}

// Walks the lines with a flag that each "### " heading sets or clears, so the next such heading
// without the phrase ends the section. Other lines that are not table rows are skipped without
// ending it.
std::vector<ContextCategory> category_rows(std::string_view result) {
  std::vector<ContextCategory> categories;
  bool in_section = false;
  for (std::string_view raw : base::split_lines(result)) {
    std::string_view line = base::trim(raw);
    if (line.starts_with("### ")) {
      in_section = base::to_lower(line).find("by category") != std::string::npos;
      continue;
    }
    if (!in_section || !line.starts_with('|')) continue;
    while (!line.empty() && line.front() == '|') line.remove_prefix(1);
    while (!line.empty() && line.back() == '|') line.remove_suffix(1);
    // The outer bars are already gone, so the first cell is the name: "| Messages | 1.2k | 1% |"
    // gives "Messages", "1.2k" and "1%".
    std::vector<std::string_view> cells = base::split(line, '|');
    if (cells.size() < 2) continue;
    for (auto& cell : cells) cell = base::trim(cell);
    // Drops the table's header row and the dashed rule beneath it.
    if (base::to_lower(cells[0]) == "category" || cells[0].starts_with('-')) continue;
    // A row whose count doesn't read is left out, and the rows around it are kept.
    if (auto tokens = parse_token_count(cells[1])) categories.push_back({std::string(cells[0]), *tokens});
  }
  return categories;
}

}  // namespace

std::optional<std::uint64_t> parse_token_count(std::string_view text) {
  text = base::trim(text);
  while (!text.empty() && text.front() == '~') text.remove_prefix(1);
  std::string digits;
  for (char c : text)
    if (c != ',') digits += c;
  double factor = 1;
  if (!digits.empty()) {
    char last = digits.back();
    if (last == 'k' || last == 'K') factor = 1000;
    if (last == 'm' || last == 'M') factor = 1'000'000;
    if (factor != 1) digits.pop_back();
  }
  // Trimmed again because removing the suffix can leave a space, as in "12 k". A lone "k" leaves
  // nothing and is no count.
  std::string_view number = base::trim(digits);
  if (number.empty()) return std::nullopt;
  auto value = parse_decimal_float(number);
  if (!value) return std::nullopt;
  double product = std::round(*value * factor);
  // Not-a-number must be caught before the cast below, which is defined only for values that fit
  // the integer type.
  if (std::isnan(product) || product <= 0) return 0;
  // 2^64 is the first double past the 64-bit range.
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

std::optional<ContextReport> parse_claude_context_output(std::string_view bytes) {
  auto parsed = base::parse_json(bytes);
  if (!parsed) return std::nullopt;
  const std::string* result = base::string_member(*parsed, "result");
  if (!result) return std::nullopt;
  auto figures = tokens_line_figures(*result);
  if (!figures) return std::nullopt;
  return ContextReport{category_rows(*result), figures->first, figures->second};
}

AccountLimits chat_account_limits(AgentAccounts& accounts, const records::Session& session) {
  auto agent = records::harness_id_from_text(session.harness);
  if (!agent) return {};
  std::string_view account = session.account ? std::string_view(*session.account) : "default";
  AccountLimits limits;
  if (auto usage = accounts.account_usage(*agent, account))
    limits.limits = records::JsonValue(records::usage_to_value(*usage));
  // Looked up apart from the usage, so either part can be present without the other.
  if (auto found = accounts.find_account(*agent, account)) limits.account = found->label;
  return limits;
}

nlohmann::ordered_json context_report_json(const records::Session& session,
                                           const std::optional<ContextReport>& report,
                                           const AccountLimits& limits) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  nlohmann::ordered_json autocompact_at = nullptr;
  if (report) {
    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    for (const auto& category : report->categories)
      categories.push_back({{"name", category.name}, {"tokens", category.tokens}});
    body["categories"] = std::move(categories);
    for (const auto& category : report->categories) {
      std::string lower = base::to_lower(category.name);
      if (base::scalar_count(lower) >= kAutocompact.size() && lower.starts_with(kAutocompact)) {
        // The category's tokens are taken off the window: a size of 200000 with 45000 for
        // autocompact gives 155000. The comparison comes first because the unsigned subtraction
        // would wrap when the category is larger.
        autocompact_at = report->size > category.tokens ? report->size - category.tokens : 0;
        // The first matching category in report order decides.
        break;
      }
    }
  } else {
    body["categories"] = nullptr;
  }
  body["autocompact_at"] = std::move(autocompact_at);
  body["limits"] = limits.limits ? limits.limits->get() : nlohmann::ordered_json(nullptr);
  body["account"] = limits.account ? nlohmann::ordered_json(*limits.account) : nlohmann::ordered_json(nullptr);
  body["can_compact"] = session.harness == "codex" || session.harness == "opencode" || session.harness == "claude";
  body["compacted"] =
      session.compacted ? records::compacted_to_value(*session.compacted) : nlohmann::ordered_json(nullptr);
  return body;
}

}  // namespace lumo::store
