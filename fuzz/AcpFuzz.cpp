// A protocol agent's standard output, as a turn's connection reads it: split into lines by the
// reader every child's pipe goes through (in pieces of the sizes the input's last bytes pick, with
// a line cap they pick too), each line read as a JSON-RPC message, session updates made into the
// chat's activity items and permission requests into their cards, as one agent (picked by the last
// byte) would have them.
// The lines must be the input's lines; an answer written to one of the agent's requests must be
// one line of JSON that carries its id back unchanged; every item must be one JSON object of its
// kind.
#include "FuzzKit.h"
#include "ItemChecks.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/acp/detail/Messages.h"
#include "harness/acp/detail/TurnShared.h"
#include "platform/PipeLines.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

using namespace lumo;
using harness::acp::detail::Json;
namespace acp = harness::acp::detail;

namespace {

constexpr std::size_t kLargeCap = 1 << 20;

// The lines as the reader promises them: split at line feeds, a carriage return before one
// dropped, bytes that are not UTF-8 as U+FFFD; a line longer than the cap skipped, and a last line
// without a line feed counted unless it is empty.
std::vector<std::string> expected_lines(std::string_view bytes, std::size_t cap) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    std::string_view line = bytes.substr(0, feed);
    if (line.size() <= cap) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(base::to_valid_utf8(line));
    }
    if (feed == std::string_view::npos) break;
    bytes.remove_prefix(feed + 1);
  }
  return lines;
}

void check_answer_line(const Json& id, const acp::Answer& answer) {
  const std::string line = acp::answer_line(id, answer);
  FUZZ_CHECK(line.ends_with('\n') && line.find('\n') == line.size() - 1, "an answer over more than one line");
  const std::string_view text(line.data(), line.size() - 1);
  FUZZ_CHECK(fuzz::strict_accepts(text), "an answer that is not JSON: " + line);
  const Json value = Json::parse(text);
  FUZZ_CHECK(value["jsonrpc"] == "2.0", "an answer without its protocol version");
  FUZZ_CHECK(value["id"] == id, "the answer changed the request's id: " + line);
  FUZZ_CHECK(value.contains("result") != value.contains("error"), "an answer with both or neither outcome");
}

void check_card(const harness::acp::AcpPermissionCard& card, const Json& params) {
  FUZZ_CHECK(!card.title.empty(), "a permission card without a title");
  const Json* options = params.is_object() ? base::find_member(params, "options") : nullptr;
  const std::size_t offered = options && options->is_array() ? options->size() : 0;
  FUZZ_CHECK(card.options.size() == offered, "the card's choices are not the request's options");
  for (const std::string& path : card.paths) FUZZ_CHECK(!path.empty(), "a card with an empty path");
  for (const auto& option : card.options)
    FUZZ_CHECK(base::is_valid_utf8(option.name) && base::is_valid_utf8(option.kind), "a choice that is not UTF-8");
}

void read_message(const std::string& line, acp::TurnShared& shared) {
  acp::AgentMessage message = acp::read_agent_message(line);
  if (auto* skipped = std::get_if<acp::SkippedMessage>(&message)) {
    FUZZ_CHECK(!skipped->log_line.empty(), "a line passed over without a word in the log");
  } else if (auto* request = std::get_if<acp::AgentRequest>(&message)) {
    FUZZ_CHECK(!request->id.is_null(), "a request without an id");
    if (request->method == "session/request_permission") {
      check_card(acp::permission_card(request->params), request->params);
      check_answer_line(request->id, Json{{"outcome", Json{{"outcome", "cancelled"}}}});
    } else {
      check_answer_line(request->id,
                        std::unexpected(acp::AcpError{acp::kMethodNotFound, "Method not found", Json(request->method)}));
    }
  } else if (auto* notification = std::get_if<acp::AgentNotification>(&message)) {
    if (notification->method == "session/update") acp::acp_session_update(shared, notification->params);
  } else {
    const auto& answered = std::get<acp::AgentAnswer>(message);
    if (!answered.answer) FUZZ_CHECK(!answered.answer.error().text().empty(), "an error without a text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const records::HarnessId harness =
      records::kHarnessIds[provider.ConsumeIntegralInRange<std::size_t>(1, records::kHarnessIds.size() - 1)];
  const std::uint8_t cap_pick = provider.ConsumeIntegral<std::uint8_t>();
  const std::uint32_t sizes = provider.ConsumeIntegral<std::uint32_t>();
  const bool replay = provider.ConsumeBool();
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  const std::size_t cap = cap_pick == 0 ? kLargeCap : cap_pick;

  fuzz::SilentLogger log;
  platform::LineSplitter splitter(platform::LineCap{cap, platform::LongLine::Skip, "skipped"}, log);
  std::vector<std::string> lines;
  const platform::LineSink sink = [&](std::string line) {
    lines.push_back(std::move(line));
    return true;
  };
  // Pieces of 1 to 128 bytes, in a cycle of eight sizes taken from `sizes`.
  std::size_t at = 0;
  for (std::size_t n = 0; at < bytes.size(); ++n) {
    const std::size_t want = (((sizes >> (4 * (n % 8))) & 0xF) + 1) * 8 - (n % 8);
    const std::size_t piece = std::min(want, bytes.size() - at);
    FUZZ_CHECK(splitter.feed(std::string_view(bytes).substr(at, piece), sink), "the splitter stopped by itself");
    at += piece;
  }
  FUZZ_CHECK(splitter.finish(sink), "the splitter stopped by itself");
  FUZZ_CHECK(lines == expected_lines(bytes, cap), "the lines read are not the output's lines");

  acp::TurnShared shared;
  shared.harness = harness;
  shared.folder = "/home/ada/app";
  shared.replay = replay;
  shared.on_event = [](const records::AcpEvent& event) { fuzz::check_item(event); };
  for (const std::string& line : lines)
    if (!base::is_blank(line)) read_message(line, shared);
  return 0;
}
