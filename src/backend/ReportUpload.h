// Sends a report record to Lumo's server ("POST /v1/reports", within 120 seconds): with the access
// token when the user is signed in, without one otherwise, so that a report still goes out from a
// device nobody signed in on. The server answers with the report's number.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

namespace lumo::backend {

class Backend;

// Waits on the calling thread (a blocking worker, never a runtime worker the exchange needs) for
// the answer's integer "id". Failures: the backend request's own when signed in; else "Can't reach
// Lumo's server (<why>)." without an answer, the answer's "message" (or kServerMessage) for a
// status outside 200-299; kReportNotConfirmed when the answer has no integer "id"; "Lumo is
// closing." when the program's closing drops the exchange.
Result<std::int64_t> send_report_waited(Backend& app, const nlohmann::ordered_json& report, bool signed_in);

inline constexpr std::string_view kReportNotConfirmed = "Lumo's server didn't confirm the report — try again.";

}  // namespace lumo::backend
