// What a failed attempt of an agent turn is, and the outcome the user sees: a sign-in, an update,
// a refused provider key, a model the account can't use, or a usage limit (another account, a
// wait with an automatic continuation, or a stop with what to do next). Each outcome is a
// recorded session event with a `detail`, its live copy without it, and the turn's failure text.
#pragma once

#include "harness/registry/AgentErrorCodes.h"
#include "harness/registry/TurnFailure.h"
#include "records/HarnessId.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

enum class FailureKind : std::uint8_t {
  LostSession,     // the agent no longer has the chat's session: hand off
  ExpiredAccount,  // a named account lost its sign-in: recover the account
  ClaudeTooOld,
  ProviderSignIn,
  ModelRefused,
  NotSignedIn,
  UsageLimit,  // recover the account, with the reset time
  Other,
};

struct FailureFacts {
  records::HarnessId agent = records::HarnessId::Claude;
  std::string_view text;  // the failure text, or the reply of an attempt that ended with is_error
  bool has_agent_session = false;
  bool handed_off = false;
  std::optional<std::string_view> account;  // the chat's account
  std::int64_t now_ms = 0;
  std::int64_t utc_offset_s = 0;
  // The failure's kind as its maker gave it; Other for the agent's own words.
  harness::TurnFailureKind made = harness::TurnFailureKind::Other;
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  std::optional<std::int64_t> reset_ms;  // usage limits
};

// The agent no longer has the conversation it was asked to resume.
bool is_lost_conversation(std::string_view text);
Failure classify_failure(const FailureFacts& facts);

// The recorded event of an outcome that ends the turn (kinds "login_needed", "update_needed",
// "provider_signin", "model_unavailable"); its live copy is the same without "detail".
struct OutcomeEvent {
  std::string kind;
  std::string text;      // also the turn's failure text
  std::string recorded;  // compact JSON of the recorded event
};
// `made` is the failure's kind as its maker gave it.
OutcomeEvent outcome_event(FailureKind kind, records::HarnessId agent, std::string_view failure,
                           harness::TurnFailureKind made,
                           std::optional<std::string_view> chat_model, std::optional<std::string_view> account);

// The error's text trimmed and cut to 300 characters: the recorded events' `detail`.
std::string failure_detail(std::string_view failure);

// The texts of a usage limit that no other account can take.
std::string limit_wait_text(records::HarnessId agent, std::string_view time);
std::string limit_still_text(records::HarnessId agent, std::uint32_t count, std::string_view time);
std::string limit_stop_text(records::HarnessId agent, std::size_t accounts, std::string_view time,
                            std::string_view failure);
// The analytics code of a turn that failed: the code a driver noted for it, else the code of the
// agent's error reply (`failure` none), else the code of the failure's kind, of the outcome the
// recovery told (`outcome`, whose text `failure` then is), or of the agent's words in its text.
std::string turn_failure_code(std::optional<std::string_view> failure, harness::TurnFailureKind made,
                              std::optional<FailureKind> outcome, std::string_view reply,
                              const harness::TurnNotes& notes);

// "[Lumo: {Agent} account "{from}" {reason}; continued on account "{to}"{suffix}.]"
std::string account_switch_note(records::HarnessId agent, std::string_view from, std::string_view to,
                                std::optional<std::string_view> reset_time, bool with_handoff);

}  // namespace lumo::turn
