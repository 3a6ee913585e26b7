// The helper's standard input as its MCP server reads it: the input's bytes arrive in reads of
// varying size (the last bytes of the input choose the sizes, the line limit and the server's
// form). The reader must hand out exactly the lines the bytes hold (of a line too long to keep,
// its marker and at most its id), and the server must answer every line it answers with one
// JSON-RPC object on one line. LUMO_DIR is unset, so tool calls end before any request file.
#include "FuzzKit.h"
#include "base/Text.h"
#include "helper/McpServer.h"
#include "helper/StdinReader.h"
#include "helper/ToolContext.h"
#include "helper/ToolValues.h"

#include <nlohmann/json.hpp>

#include <fuzzer/FuzzedDataProvider.h>
#include <variant>
#include <vector>

using namespace lumo;
using helper::Json;

namespace {

std::string without_bom(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

// The lines as the reader promises them.
std::vector<helper::StdinLine> expected_lines(std::string_view bytes, std::size_t limit) {
  std::vector<helper::StdinLine> lines;
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    const bool last_without_feed = feed == std::string_view::npos;
    if (piece.size() > limit) {
      if (!last_without_feed) lines.emplace_back(helper::DroppedLine{});
    } else if (!(last_without_feed && piece.empty())) {
      std::string text = base::to_valid_utf8(piece);
      if (last_without_feed) text = without_bom(std::move(text));
      if (lines.empty()) text = without_bom(std::move(text));
      lines.emplace_back(std::move(text));
    }
    if (last_without_feed) break;
    bytes.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::size_t limit = provider.ConsumeIntegralInRange<std::size_t>(0, 300);
  const bool tools_form = provider.ConsumeBool();
  const std::uint32_t sizes = provider.ConsumeIntegral<std::uint32_t>();
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  // Reads of 1 to 16 bytes, in a cycle of eight sizes taken from `sizes`.
  std::size_t at = 0;
  std::size_t reads = 0;
  const helper::ByteReader read = [&](std::span<char> buffer) -> Result<std::size_t> {
    const std::size_t want = ((sizes >> (4 * (reads++ % 8))) & 0xF) + 1;
    const std::size_t n = std::min({want, buffer.size(), bytes.size() - at});
    std::copy_n(bytes.data() + at, n, buffer.data());
    at += n;
    return n;
  };
  base::Channel<helper::StdinLine> channel;
  std::atomic<bool> closed = false;
  helper::stdin_reader_loop(read, channel, closed, limit);
  FUZZ_CHECK(closed.load(), "the reader ended without saying so");

  std::vector<helper::StdinLine> lines;
  while (auto line = channel.recv())
    lines.push_back(std::move(*line));
  // A dropped line keeps at most the text of its "id", read in passing (the server answers with it
  // only when it is a number or a string); apart from it the lines are the input's.
  std::vector<helper::StdinLine> read_lines = lines;
  for (helper::StdinLine& line : read_lines)
    if (auto* dropped = std::get_if<helper::DroppedLine>(&line)) dropped->id.reset();
  FUZZ_CHECK(read_lines == expected_lines(bytes, limit), "the reader's lines are not the input's lines");

  fuzz::StepClock clock;
  helper::ToolContext context{{}, clock};
  for (const helper::StdinLine& line : lines) {
    auto answer = helper::answer_mcp_line(line, tools_form, context);
    if (!answer) continue;
    FUZZ_CHECK(answer->find('\n') == std::string::npos, "an answer over more than one line");
    FUZZ_CHECK(fuzz::strict_accepts(*answer), "an answer that is not JSON: " + *answer);
    const Json value = Json::parse(*answer);
    FUZZ_CHECK(value.is_object() && value["jsonrpc"] == "2.0", "an answer that is no JSON-RPC message");
    FUZZ_CHECK(value.contains("result") != value.contains("error"), "an answer with both or neither outcome");
  }
  return 0;
}
