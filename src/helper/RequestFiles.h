// The request channel between the helper and the app: a request is a JSON file written under a
// temporary name and renamed to "<id>.json" in the project's "req" folder; the app claims it
// by renaming it to "<id>.claimed", acts, and writes "<id>.answer.json" beside it, which the
// waiting helper polls for, reads and deletes.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "helper/ToolContext.h"
#include "helper/ToolValues.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::helper {

inline constexpr std::chrono::milliseconds kPollInterval{200};  // questions, loops, hand-overs, permissions
inline constexpr std::chrono::milliseconds kScreenshotPollInterval{150};  // screenshots
inline constexpr std::chrono::seconds kScreenshotDeadline{30};
inline constexpr std::chrono::seconds kLoopDeadline{20};  // loops and hand-overs

// The request's `session` value: the last path component of LUMO_SESSION_DIR (trailing "/" and
// "\" dropped), or "" when the variable is unset or that component is not a valid chat id (the
// app names folders with it; "" names no chat).
std::string helper_session_name(const HelperEnv& env);

// The request folder "<LUMO_DIR>/req", created (only the user may enter it) with its missing
// parents. An existing one must be the user's own, also behind a link, and is made private, as
// the app requires of the folder it reads. Fails when LUMO_DIR is unset or the folder can't be
// made or used (PermissionDenied for another user's folder or a file in its place).
Result<std::filesystem::path> make_request_folder(const HelperEnv& env);

// Writes `request` compactly under `temp_name` in `folder`, then renames it to "<id>.json";
// gives that path. A failed write or rename leaves the temporary file behind. A request larger
// than the app takes (platform::kMaxRequestBytes) is not written: InvalidInput, "it is <n> bytes,
// more than the <limit> bytes (17 MiB) Lumo takes".
Result<std::filesystem::path> write_request(const std::filesystem::path& folder, std::string_view id,
                                            std::string_view temp_name, const Json& request,
                                            base::Clock& clock);

// The temporary name a request is written under: "<id>.json.tmp", or "<id>.tmp" for a report.
enum class TempName { JsonTmp, Tmp };

struct SentRequest {
  std::filesystem::path request;  // "<id>.json"
  std::filesystem::path answer;   // "<id>.answer.json", where the app answers
};

// Draws a fresh request id (a random version-4 UUID) and writes the request into `folder`.
Result<SentRequest> send_request(const std::filesystem::path& folder, const Json& request, TempName temp_name,
                                 base::Clock& clock);

enum class WaitEnd {
  Answered,
  DeadlinePassed,
  InputClosed,  // standard input ended (the MCP client has gone)
  CallerGone,   // the processes that started the helper have ended
  NotTaken,     // the app never took the request up; it has been withdrawn (deleted)
};

struct WaitResult {
  WaitEnd end = WaitEnd::Answered;
  std::string answer;  // the answer file's text when answered
};

struct WaitOptions {
  std::optional<base::MonoTime> deadline;
  std::chrono::nanoseconds poll = kPollInterval;
  // The request file "<id>.json". When set and there is no deadline, a request the app has not
  // taken up (the file is still there) after ToolContext::untaken_limit is withdrawn.
  std::optional<std::filesystem::path> request;
};

// Polls until `answer_path` holds one whole JSON value, then deletes it and gives its text
// (decoded as UTF-8 with U+FFFD for broken bytes). The app writes answers in place, so the file
// may be caught half written: text that does not parse is read again at the next poll, and so
// is a bare number (a cut-off number still parses). The first poll always runs; then the
// deadline, the end of standard input, the caller's end and the untaken limit end the wait.
WaitResult wait_for_answer(const std::filesystem::path& answer_path, const WaitOptions& options,
                           const ToolContext& context);

// The wait for a request the user decides in their own time (a question, a permission): no
// deadline; it ends early only when the client or the app is gone. A wait that ends without an
// answer leaves no request behind.
WaitResult wait_for_user(const SentRequest& sent, const ToolContext& context);

}  // namespace lumo::helper
