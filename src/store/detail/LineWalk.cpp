/*
 * Reads a file step by step and hands out its lines, joining those that straddle two steps. The
 * overloads taking a path open the file and pass it to those taking an open one, and the JSON walk
 * is a filter on top of the line walk. Callbacks run synchronously, in file order.
 */
#include "store/detail/LineWalk.h"

#include "base/JsonLines.h"
#include "platform/FileAccess.h"
#include "platform/FileRange.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace lumo::store::detail {

namespace {

constexpr std::uint64_t kStep = 1 << 20;

}  // namespace

bool for_each_file_line(const std::filesystem::path& path, base::Clock& clock,
                        const std::function<void(std::string_view line)>& line) {
  auto file = platform::open_read_retry(path, clock);
  if (!file) return false;
  return for_each_file_line(*file, line);
}

bool for_each_file_line(const platform::File& file, const std::function<void(std::string_view line)>& line) {
  std::string carry;
  for (std::uint64_t at = 0;;) {
    auto step = platform::read_file_range(file, at, at + kStep);
    if (!step) return false;
    if (step->empty()) break;
    // Advancing by the bytes received, not by kStep, keeps a short read from skipping any.
    at += step->size();
    carry += *step;
    std::string_view rest = carry;
    // With "ab" carried over and "c\nde" read, this hands out "abc" and leaves "de" in `rest`.
    for (std::size_t feed; (feed = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(feed + 1))
      line(rest.substr(0, feed));
    // Erasing must wait until the loop is done, since `rest` and the lines handed out are views
    // into `carry`; a callback that keeps a line must copy it. A line longer than a step simply
    // grows here.
    carry.erase(0, carry.size() - rest.size());
  }
  if (!carry.empty()) line(carry);
  return true;
}

bool for_each_entry_mentioning(const std::filesystem::path& path, base::Clock& clock,
                               std::initializer_list<std::string_view> words,
                               const std::function<void(const nlohmann::ordered_json& entry)>& entry) {
  auto file = platform::open_read_retry(path, clock);
  if (!file) return false;
  return for_each_entry_mentioning(*file, words, entry);
}

bool for_each_entry_mentioning(const platform::File& file, std::initializer_list<std::string_view> words,
                               const std::function<void(const nlohmann::ordered_json& entry)>& entry) {
  return for_each_file_line(file, [&](std::string_view line) {
    const auto mentions = [&](std::string_view word) { return line.find(word) != std::string_view::npos; };
    // The search covers the raw text, so a word may match in any key or value, and the callback
    // still has to check the entry's members.
    if (!mentions("\\u") && std::ranges::none_of(words, mentions)) return;
    if (auto value = base::parse_json_line(line)) entry(*value);
  });
}

}  // namespace lumo::store::detail
