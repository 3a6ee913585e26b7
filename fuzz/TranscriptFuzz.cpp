// A chat's transcript as any writer (or a torn write, or another program) may leave it: the
// input's bytes are the file, held in memory and read by the readers the app reads its open
// transcripts with. They must agree with each other: paging back from the newest page and forward
// from the start each visit every complete line once, and the tail readers give the end of what
// the whole reader gives. The last bytes of the input choose the page size and a position to page
// from.
#include "FuzzKit.h"
#include "base/JsonLines.h"
#include "records/TranscriptPage.h"
#include "store/Transcript.h"
#include "store/TranscriptPages.h"
#include "store/detail/LineWalk.h"

#include <nlohmann/json.hpp>

#include <fuzzer/FuzzedDataProvider.h>

using namespace lumo;
using nlohmann::ordered_json;

namespace {

void check_page(const records::TranscriptPage& page, std::uint64_t n, std::uint64_t end_of_lines) {
  FUZZ_CHECK(page.start <= page.end && page.end <= end_of_lines, "a page outside the file's complete lines");
  FUZZ_CHECK(page.rows.size() <= std::max<std::uint64_t>(n, 1), "a page with more rows than asked for");
  FUZZ_CHECK(page.has_before == (page.start > 0), "has_before wrong");
  FUZZ_CHECK(page.has_after == (page.end < end_of_lines), "has_after wrong");
  std::optional<std::uint64_t> last;
  for (const ordered_json& row : page.rows) {
    if (!row.is_object()) continue;
    const auto o = row.at("o").get<std::uint64_t>();
    FUZZ_CHECK(o >= page.start && o < page.end, "a row's offset outside its page");
    FUZZ_CHECK(!last || *last < o, "rows out of order");
    last = o;
  }
}

// Every row met paging from the newest page back to the start, oldest first.
std::vector<ordered_json> page_back(const platform::File& file, std::uint64_t n, std::uint64_t end_of_lines,
                                    std::size_t lines) {
  std::vector<ordered_json> rows;
  auto page = store::read_transcript_page(file, std::nullopt, std::nullopt, n, 0);
  for (std::size_t step = 0;; ++step) {
    check_page(page, n, end_of_lines);
    FUZZ_CHECK(step <= lines + 1, "paging back does not end");
    rows.insert(rows.begin(), page.rows.begin(), page.rows.end());
    if (!page.has_before) break;
    const std::uint64_t start = page.start;
    page = store::read_transcript_page(file, start, std::nullopt, n, page.gen);
    FUZZ_CHECK(page.end == start, "paging back left a gap or an overlap");
  }
  return rows;
}

std::vector<ordered_json> page_forward(const platform::File& file, std::uint64_t n, std::uint64_t end_of_lines,
                                       std::size_t lines) {
  std::vector<ordered_json> rows;
  auto page = store::read_transcript_page(file, std::nullopt, 0, n, 0);
  for (std::size_t step = 0;; ++step) {
    check_page(page, n, end_of_lines);
    FUZZ_CHECK(step <= lines + 1, "paging forward does not end");
    rows.insert(rows.end(), page.rows.begin(), page.rows.end());
    if (!page.has_after) break;
    const std::uint64_t end = page.end;
    page = store::read_transcript_page(file, std::nullopt, end, n, page.gen);
    FUZZ_CHECK(page.start == end, "paging forward left a gap or an overlap");
    FUZZ_CHECK(page.end > end, "paging forward stands still");
  }
  return rows;
}

template <class T>
std::vector<T> last_n(std::vector<T> values, std::size_t n) {
  if (values.size() > n) values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(n));
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::uint64_t n = provider.ConsumeIntegralInRange<std::uint64_t>(0, 6);
  const std::uint16_t position = provider.ConsumeIntegral<std::uint16_t>();
  const bool forward = provider.ConsumeBool();
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  const platform::File file = fuzz::memory_file(bytes);

  const std::size_t last_feed = bytes.rfind('\n');
  const std::uint64_t end_of_lines = last_feed == std::string::npos ? 0 : last_feed + 1;
  const std::string_view complete = std::string_view(bytes).substr(0, end_of_lines);
  const auto rows = store::parse_transcript_rows(complete, 0);
  const std::size_t lines = static_cast<std::size_t>(std::ranges::count(complete, '\n'));

  // Pages, whole and from any position. A walk takes at most about ten pages, so that a file of
  // many short lines costs no more than a few reads.
  const std::uint64_t page_size = std::max<std::uint64_t>(n, lines / 8 + 1);
  FUZZ_CHECK(page_back(file, page_size, end_of_lines, lines) == rows, "paging back does not give every row once");
  FUZZ_CHECK(page_forward(file, page_size, end_of_lines, lines) == rows,
             "paging forward does not give every row once");
  const std::uint64_t at = bytes.empty() ? 0 : position % (bytes.size() + 1);
  auto page = store::read_transcript_page(file, forward ? std::nullopt : std::optional(at),
                                          forward ? std::optional(at) : std::nullopt, n, 0);
  if (forward || at <= end_of_lines) check_page(page, n, end_of_lines);

  // The whole reader, the tail readers and what was appended since a point.
  const auto values = store::read_transcript(file);
  FUZZ_CHECK(values == base::parse_json_lines(bytes), "the whole reader skipped or made up a line");
  FUZZ_CHECK(store::read_transcript_tail(file, n) == last_n(values, n), "the tail is not the end of the whole");
  std::vector<std::pair<std::string, std::string>> texts;
  for (const ordered_json& value : values) {
    if (auto text = records::transcript_entry_text(value)) texts.push_back(std::move(*text));
    (void)records::transcript_entry_kind(value, 1'700'000'000'000);
    (void)records::is_user_or_agent_entry(value);
    (void)store::entry_sent_time(value, 1);
  }
  FUZZ_CHECK(store::read_transcript_tail_filtered(file, n) == last_n(texts, n),
             "the filtered tail is not the end of the conversation");
  auto since = store::read_transcript_since(file, 0, page.gen);
  if (!since.reset) {
    FUZZ_CHECK(since.rows == rows, "the lines since the start are not every row");
    FUZZ_CHECK(since.offset == end_of_lines, "reading since the start stopped early");
  }
  (void)store::read_transcript_since(file, at, page.gen);

  // The line walk hands out the lines the text has, and parses those that mention a word.
  std::vector<ordered_json> mentioning;
  store::detail::for_each_entry_mentioning(file, {"user", "handoff"},
                                           [&](const ordered_json& entry) { mentioning.push_back(entry); });
  std::vector<ordered_json> expected;
  for (std::string_view line : fuzz::split_lines(bytes)) {
    const auto mentions = [&](std::string_view word) { return line.find(word) != std::string_view::npos; };
    if (!mentions("\\u") && !mentions("user") && !mentions("handoff")) continue;
    if (auto value = base::parse_json_line(line)) expected.push_back(std::move(*value));
  }
  FUZZ_CHECK(mentioning == expected, "the line walk cut lines wrongly or skipped one that mentions a word");
  return 0;
}
