// Claude Code's stream-json output, as a turn reads it from the process's pipe: the input's bytes
// arrive in reads of the sizes its last bytes pick (over a packet socket, which keeps each write
// one read), are batched into lines under a line cap they pick too, and each line becomes the
// chat's activity items.
// The batches must hold exactly the input's lines; the test for a parked process's init line must
// agree with a full parse of the line; every item must be one JSON object of its kind.
#include "FuzzKit.h"
#include "ItemChecks.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/claude/ClaudeEvents.h"
#include "harness/claude/ClaudeOutputLines.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

using namespace lumo;
using Json = nlohmann::ordered_json;

namespace {

// The lines as the reader promises them, each ended by a line feed: a carriage return before the
// line feed dropped, bytes that are not UTF-8 as U+FFFD, a line longer than the cap skipped, and
// a last line without a line feed counted unless it is empty.
std::string expected_text(std::string_view bytes, std::size_t cap) {
  std::string text;
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    std::string_view line = bytes.substr(0, feed);
    if (line.size() <= cap) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      text += base::to_valid_utf8(line);
      text += '\n';
    }
    if (feed == std::string_view::npos) break;
    bytes.remove_prefix(feed + 1);
  }
  return text;
}

// The bytes read back through a packet socket in pieces of 1 to 128 bytes, in a cycle of eight
// sizes taken from `sizes`. The pieces are written ahead while the socket takes them; a thread
// writes the rest, as the process would, while they are read.
std::vector<harness::ClaudeLines> read_in_pieces(const std::string& bytes, std::uint32_t sizes, std::size_t cap) {
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  std::size_t at = 0;
  std::size_t n = 0;
  const auto next_piece = [&] {
    const std::size_t want = (((sizes >> (4 * (n % 8))) & 0xF) + 1) * 8 - (n % 8);
    return std::min(want, bytes.size() - at);
  };
  for (; at < bytes.size(); ++n) {
    const std::size_t piece = next_piece();
    const ssize_t wrote = ::send(fds[1], bytes.data() + at, piece, MSG_DONTWAIT);
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    FUZZ_CHECK(wrote == static_cast<ssize_t>(piece), "a piece wasn't written whole");
    at += piece;
  }
  const auto write_rest = [&] {
    for (; at < bytes.size(); ++n) {
      const std::size_t piece = next_piece();
      FUZZ_CHECK(::send(fds[1], bytes.data() + at, piece, 0) == static_cast<ssize_t>(piece),
                 "a piece wasn't written whole");
      at += piece;
    }
    ::close(fds[1]);
  };
  std::thread writer;
  if (at < bytes.size())
    writer = std::thread(write_rest);
  else
    write_rest();
  platform::File out(fds[0]);
  fuzz::SilentLogger log;
  std::vector<harness::ClaudeLines> batches;
  const bool read = harness::read_claude_lines(
      out,
      [&](harness::ClaudeLines lines) {
        batches.push_back(std::move(lines));
        return true;
      },
      log, cap);
  if (writer.joinable()) writer.join();
  FUZZ_CHECK(read, "the reading stopped by itself");
  return batches;
}

void check_init_test(std::string_view line) {
  if (!harness::is_claude_init_line(line)) return;
  const auto value = base::parse_json(line);
  FUZZ_CHECK(value && value->is_object() && base::string_or_empty(*value, "type") == "system" &&
                 base::string_or_empty(*value, "subtype") == "init",
             "a line taken for the init line that isn't one: " + std::string(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::uint8_t cap_pick = provider.ConsumeIntegral<std::uint8_t>();
  const std::uint32_t sizes = provider.ConsumeIntegral<std::uint32_t>();
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  const std::size_t cap = cap_pick == 0 ? harness::kMaxClaudeLine : cap_pick * 8u;

  const std::vector<harness::ClaudeLines> batches = read_in_pieces(bytes, sizes, cap);
  std::string text;
  for (const harness::ClaudeLines& batch : batches) {
    FUZZ_CHECK(!batch.end, "a batch marked as the end");
    FUZZ_CHECK(!batch.text.empty() && batch.text.back() == '\n', "a batch that is not whole lines");
    text += batch.text;
  }
  FUZZ_CHECK(text == expected_text(bytes, cap), "the batches are not the output's lines");

  platform::NoAnalytics analytics;
  fuzz::SilentLogger log;
  const harness::ClaudeEventReports reports{log, analytics, {}};
  harness::ClaudeEventState state;
  state.folder = "/home/ada/app";
  for (const harness::ClaudeLines& batch : batches) {
    bool any_init = false;
    for (std::size_t at = 0; at < batch.text.size();) {
      const std::string_view line = batch.line_at(at);
      check_init_test(line);
      any_init = any_init || harness::is_claude_init_line(line);
      if (base::is_blank(line)) continue;
      auto parsed = base::parse_json(line);
      const harness::ClaudeLineOutcome outcome =
          harness::claude_value_events(parsed ? std::move(*parsed) : Json(), state, reports);
      for (const records::AcpEvent& event : outcome.events) fuzz::check_item(event);
      if (outcome.result) FUZZ_CHECK(base::string_or_empty(*outcome.result, "type") == "result", "a result of another type");
    }
    FUZZ_CHECK(harness::has_claude_init_line(batch.text) == any_init,
               "the batch's init test disagrees with its lines' own");
  }
  return 0;
}
