#include "helper/RequestFiles.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::helper {

namespace {

// The answer as text when the file holds a whole answer now.
std::optional<std::string> read_whole_answer(const std::filesystem::path& path, base::Clock& clock) {
  if (!platform::path_exists(path)) return std::nullopt;
  auto bytes = platform::read_bytes_retry(path, clock);
  if (!bytes) return std::nullopt;
  std::string text = base::to_valid_utf8(*bytes);
  auto value = parse_json_value(text);
  if (!value || value->is_number()) return std::nullopt;
  return text;
}

}  // namespace

std::string helper_session_name(const HelperEnv& env) {
  if (!env.session_dir) return "";
  std::string_view dir = *env.session_dir;
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
    dir.remove_suffix(1);
  auto cut = dir.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? dir : dir.substr(cut + 1);
  if (!base::is_valid_chat_id(name)) return "";
  return std::string(name);
}

Result<std::filesystem::path> make_request_folder(const HelperEnv& env) {
  if (!env.lumo_dir) return Error("LUMO_DIR is not set");
  std::filesystem::path folder = std::filesystem::path(*env.lumo_dir) / "req";
  // The app's own check: a folder others could write to (another user's, also behind a link)
  // would let them read the requests or put answers in, so the helper writes only into the
  // user's own folder, made private.
  TRY(platform::create_dirs(folder.parent_path(), platform::DirAccess::Private));
  TRY(platform::secure_private_folder(folder));
  return folder;
}

Result<std::filesystem::path> write_request(const std::filesystem::path& folder, std::string_view id,
                                            std::string_view temp_name, const Json& request,
                                            base::Clock& clock) {
  std::filesystem::path final_path = folder / (std::string(id) + ".json");
  std::filesystem::path temp_path = folder / std::string(temp_name);
  std::string text = base::compact_json(request);
  // The app refuses a larger one without a word, and the helper would wait for its answer in vain.
  if (text.size() > platform::kMaxRequestBytes)
    return Error(fmt::format("it is {} bytes, more than the {} bytes (17 MiB) Lumo takes", text.size(),
                             platform::kMaxRequestBytes),
                 base::ErrorKind::InvalidInput);
  TRY(platform::write_new_file(temp_path, std::move(text)));
  TRY(platform::rename_replace_retry(temp_path, final_path, clock, silent_logger()));
  return final_path;
}

Result<SentRequest> send_request(const std::filesystem::path& folder, const Json& request, TempName temp_name,
                                 base::Clock& clock) {
  std::string id = base::new_uuid_v4();
  std::string temp = id + (temp_name == TempName::Tmp ? ".tmp" : ".json.tmp");
  auto request_path = TRY(write_request(folder, id, temp, request, clock));
  return SentRequest{std::move(request_path), folder / (id + ".answer.json")};
}

WaitResult wait_for_answer(const std::filesystem::path& answer_path, const WaitOptions& options,
                           const ToolContext& context) {
  base::Clock& clock = context.clock;
  const base::MonoTime started = clock.mono_now();
  bool taken = false;
  while (true) {
    if (auto text = read_whole_answer(answer_path, clock)) {
      if (platform::remove_file(answer_path)) return {WaitEnd::Answered, std::move(*text)};
    }
    const base::MonoTime now = clock.mono_now();
    if (options.deadline && now >= *options.deadline) return {WaitEnd::DeadlinePassed, {}};
    if (context.stdin_closed && context.stdin_closed->load()) return {WaitEnd::InputClosed, {}};
    if (context.caller_gone && context.caller_gone()) return {WaitEnd::CallerGone, {}};
    if (options.request && !options.deadline && !taken) {
      if (!platform::path_exists(*options.request)) {
        taken = true;
      } else if (now - started >= context.untaken_limit && platform::remove_file(*options.request)) {
        // Deleting it withdraws it: the app's claim (a rename) can no longer succeed. When the
        // delete fails the app has just claimed it, and the wait goes on.
        return {WaitEnd::NotTaken, {}};
      }
    }
    clock.sleep_for(options.poll);
  }
}

WaitResult wait_for_user(const SentRequest& sent, const ToolContext& context) {
  WaitResult answer = wait_for_answer(sent.answer, {std::nullopt, kPollInterval, sent.request}, context);
  // NotTaken has withdrawn the request already.
  if (answer.end != WaitEnd::Answered && answer.end != WaitEnd::NotTaken)
    (void)platform::remove_file(sent.request);  // best effort: a leftover does no harm
  return answer;
}

}  // namespace lumo::helper
