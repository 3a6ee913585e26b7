// Every call of the application to Lumo's server: one authenticated request with a JSON body in
// and out (backend_request), the named calls that voice features and chat titles make with a
// fallback of their own (backend_call), and the failures as the user sees them. A token goes
// only over https, or over plain http to this computer; an answer is bounded in size and time.
#pragma once

#include "backend/BackendError.h"
#include "backend/HttpClient.h"
#include "records/JsonValue.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {

class Backend;

using BackendOutcome = std::expected<records::JsonValue, BackendError>;
using BackendDone = std::move_only_function<void(BackendOutcome)>;

// Sends `method` to the base URL followed by `path` (which begins with "/v1/", and may carry a
// query) with the access token, `body` as JSON when given, within `timeout` for the whole
// exchange. `done` gets the answer body (null when it is empty or not JSON) for a 2xx status, or
// the failure: offline ("Can't reach Lumo's server (<detail>).") when no answer came, also for a
// base that would carry the token over plain http to another computer, or a cut-off, oversized or
// late answer; server ("Lumo's server had a problem — try again." or the answer's own
// "message") for any other status; after a 401 the token is refreshed once and the request sent
// again, and a second 401 signs the device out (signed out). Failed exchanges and error statuses
// other than 401 are written to the error log under "server". `done` runs on a runtime worker
// (or on this thread, for a failure found before anything is sent).
void backend_request(Backend& app, HttpMethod method, std::string path, std::optional<records::JsonValue> body,
                     std::chrono::seconds timeout, BackendDone done);

using CallDone = std::move_only_function<void(std::optional<records::JsonValue>)>;

// A named call: POST "/v1/<name>" with `body` (an object the caller formed), within 20 seconds.
// `done` gets the answer, or nothing: at once when no one is signed in (nothing is sent, logged or
// recorded), or after a failure, which is logged as "[lumo] <name> failed — using the fallback:
// <message>"; an answer that is not JSON counts as a failure here, since every caller reads
// members of it. The analytics event named after the call records the outcome. Names are
// "refine", "sendcheck", "agentpick" and "title".
void backend_call(Backend& app, std::string name, records::JsonValue body, CallDone done);
// The same call waited for is backend_call_waited (ServerClient.h).

// The latest `lines` whose lengths in Unicode characters add up to at most `budget`, oldest first;
// the first line (from the end) that would pass the budget and all older ones are left out.
std::vector<std::string> recent_within_chars(const std::vector<std::string>& lines, std::size_t budget);

// The message of a named call's answer that is not JSON.
inline constexpr std::string_view kNotJsonMessage = "Lumo's server sent an answer that isn't JSON.";

}  // namespace lumo::backend
