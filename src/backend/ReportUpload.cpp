/*
 * Posts a report and turns an exchange that answers through a callback into a call that blocks. A
 * shared promise goes to the callback of either path, the authenticated request or the plain one,
 * and the calling thread waits on its future. Both paths end in the same type, JSON or an error
 * text, so the check for the report's number is written once.
 */
#include "backend/ReportUpload.h"

#include "backend/Backend.h"
#include "backend/BackendError.h"
#include "backend/BackendRequest.h"
#include "backend/detail/AnswerBody.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>

namespace lumo::backend {

namespace {

constexpr std::chrono::seconds kReportTimeout{120};
constexpr std::string_view kReportsPath = "/v1/reports";

using Answer = std::expected<nlohmann::ordered_json, std::string>;

// Takes the id as a signed or unsigned integer that fits 64 signed bits: 9223372036854775807
// passes, while 9223372036854775808 is refused, because the conversion would make it negative. The
// text "12" and the number 12.0 are not integers, so they count as not confirmed.
Result<std::int64_t> confirmed_id(const nlohmann::ordered_json& answer) {
  if (answer.is_object()) {
    auto id = answer.find("id");
    if (id != answer.end() && (id->is_number_integer() || id->is_number_unsigned()) &&
        !(id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
      return id->get<std::int64_t>();
  }
  return Error(std::string(kReportNotConfirmed));
}

// Without a token: a plain request to the server's base, read as backend_request reads answers.
void send_plain(Backend& app, std::string body, std::move_only_function<void(Answer)> done) {
  HttpRequest request{.method = HttpMethod::Post,
                      .url = app.options().api_base + std::string(kReportsPath),
                      .headers = {"Content-Type: application/json"},
                      .body = std::move(body),
                      .timeout = kReportTimeout,
                      .max_answer_bytes = app.options().max_answer_bytes};
  // The callback owns `done`, which can only be moved, and is mutable because calling `done` needs
  // non-const access.
  app.http().send(std::move(request), [done = std::move(done)](HttpOutcome outcome) mutable {
    if (!outcome) return done(std::unexpected(offline_error(outcome.error()).message));
    // The body is read before the status is judged, since a refusal can carry its message there.
    detail::AnswerBody body = detail::read_answer_body(outcome->body);
    if (outcome->status < 200 || outcome->status > 299)
      return done(std::unexpected(server_message_or(body.value, kServerMessage)));
    done(std::move(body.value));
  });
}

}  // namespace

Result<std::int64_t> send_report_waited(Backend& app, const nlohmann::ordered_json& report, bool signed_in) {
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> waiting = answer->get_future();
  if (signed_in) {
    backend_request(app, HttpMethod::Post, std::string(kReportsPath), records::JsonValue(report), kReportTimeout,
                    [answer](BackendOutcome outcome) {
                      // Only the message of a failed request is kept, as the plain path has no
                      // error kind to give.
                      if (outcome)
                        answer->set_value(outcome->get());
                      else
                        answer->set_value(std::unexpected(std::move(outcome.error().message)));
                    });
  } else {
    send_plain(app, report.dump(), [answer](Answer outcome) { answer->set_value(std::move(outcome)); });
  }
  Answer outcome;
  try {
    outcome = waiting.get();
  } catch (const std::future_error&) {
    // The runtime dropped the exchange unanswered: the program is closing.
    return Error("Lumo is closing.");
  }
  if (!outcome) return Error(std::move(outcome.error()));
  // An answer alone is not yet a success: without a usable id it still ends as an error.
  return confirmed_id(*outcome);
}

}  // namespace lumo::backend
