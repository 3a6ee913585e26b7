// Argument decoding: the input is the "args" payload of an invoke frame, read through the bridge's
// frame parser as a page would send it. Every member (and a few names that may be missing) is
// then read as every kind a command can ask for. Each failure must be the one decoding error
// form, and must travel back to the page in a reply frame that is JSON.
#include "FuzzKit.h"
#include "commands/Args.h"
#include "records/RecordReader.h"
#include "shell/detail/Frames.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>

namespace lumo::fuzz {

// A record as a command may take one: nested, optional and positional parts.
struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<std::string> label;
  std::vector<std::uint16_t> sizes;
  std::map<std::string, bool> flags;
};

}  // namespace lumo::fuzz

namespace lumo::records {
template <>
struct RecordKeys<fuzz::Placement> {
  static constexpr std::string_view name = "Placement";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("x", &fuzz::Placement::x), required("y", &fuzz::Placement::y),
                      key("label", &fuzz::Placement::label), key("sizes", &fuzz::Placement::sizes),
                      key("flags", &fuzz::Placement::flags));
};
}  // namespace lumo::records

using namespace lumo;

namespace {

enum class Side { Left, Right, Top };
constexpr std::pair<std::string_view, Side> kSides[] = {
    {"left", Side::Left}, {"right", Side::Right}, {"top", Side::Top}};

constexpr std::string_view kCommand = "fuzz_command";

// The key a failure must name: the payload's member that holds a duplicate name when there is
// one (every read fails with it), otherwise the key asked for.
const shell::DuplicateKey* g_duplicate = nullptr;

template <class T>
void check(const commands::Args& args, const std::string& key, const Result<T>& result) {
  if (result) return;
  const std::string& message = result.error().message();
  const std::string& named = g_duplicate ? g_duplicate->key : key;
  const std::string prefix = "invalid args `" + named + "` for command `" + std::string(kCommand) + "`: ";
  FUZZ_CHECK(message.starts_with(prefix), "not the decoding error form: " + message);
  FUZZ_CHECK(message.size() > prefix.size(), "a decoding error without a reason");
  auto reply = nlohmann::ordered_json::parse(shell::detail::reply_frame(1, false, message), nullptr, false);
  FUZZ_CHECK(reply.is_object() && reply["error"] == message, "the error reply is not JSON: " + message);
  (void)args;
}

template <class T>
void read_as(const commands::Args& args, const std::string& key) {
  check(args, key, args.get<T>(key));
  check(args, key, args.optional<T>(key));
}

void read_every_kind(const commands::Args& args, const std::string& key) {
  read_as<std::string>(args, key);
  read_as<bool>(args, key);
  read_as<double>(args, key);
  read_as<std::uint64_t>(args, key);
  read_as<std::uint32_t>(args, key);
  read_as<std::uint16_t>(args, key);
  read_as<std::int64_t>(args, key);
  read_as<std::int32_t>(args, key);
  read_as<records::JsonValue>(args, key);
  read_as<std::vector<std::string>>(args, key);
  read_as<std::vector<std::int64_t>>(args, key);
  read_as<std::vector<std::vector<double>>>(args, key);
  read_as<std::array<double, 4>>(args, key);
  read_as<fuzz::Placement>(args, key);
  read_as<std::vector<fuzz::Placement>>(args, key);
  check(args, key, args.variant<Side>(key, kSides));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string frame = R"({"type":"invoke","id":1,"cmd":")" + std::string(kCommand) + R"(","args":)";
  frame.append(reinterpret_cast<const char*>(data), size);
  frame += '}';
  auto parsed = shell::detail::parse_page_frame(frame);
  auto* page = std::get_if<shell::detail::PageFrame>(&parsed);
  if (!page) return 0;
  auto* invoke = std::get_if<shell::detail::InvokeFrame>(page);
  FUZZ_CHECK(invoke, "an invoke frame read as another kind");

  shell::Invocation invocation;
  invocation.command = invoke->command;
  invocation.label = "main";
  invocation.args = std::move(invoke->args);
  invocation.duplicate = std::move(invoke->duplicate);
  g_duplicate = invocation.duplicate ? &*invocation.duplicate : nullptr;
  commands::Args args(invocation);
  const auto payload_check = args.check_payload();
  FUZZ_CHECK(payload_check.has_value() == !invocation.duplicate,
             "a duplicate name not refused, or refused without one");
  check(args, "", payload_check);

  std::vector<std::string> keys = {"missing", ""};
  const auto& payload = invocation.args.get();
  if (payload.is_object())
    for (auto it = payload.begin(); it != payload.end() && keys.size() < 10; ++it)
      keys.push_back(it.key());
  for (const std::string& key : keys)
    read_every_kind(args, key);
  return 0;
}
