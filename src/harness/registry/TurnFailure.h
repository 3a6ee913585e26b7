// How an agent's turn failed, as the code that made the failure knows it: an enum kind beside the
// text the user sees and the chat's records keep. Callers branch on the kind; the text is shown
// and stored as it is.
#pragma once

#include "base/KindedError.h"
#include "base/Result.h"

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

namespace lumo::harness {

enum class TurnFailureKind : std::uint8_t {
  Other,           // no kind of its own: a file or process error, or the agent's own words
  SpawnFailed,     // the agent's program could not be started
  NotInstalled,    // no program of the agent was found to start
  PromptNotSent,   // the agent's program did not take the request
  NoResult,        // the agent's program ended without a result
  UnknownHarness,  // the chat names an agent this Lumo does not know
  ChatGone,        // the chat the turn was asked for is not there
  Protocol,        // the agent's protocol answered with an error
  ProviderSignIn,  // the model's provider refused its key or sign-in
  ModelRefused,    // the agent does not have the chat's model
  PlanLimit,       // the agent's plan does not include the chat's model
  SignInNeeded,    // the agent's protocol asked for a sign-in the agent does not have
};

using TurnFailure = base::KindedError<TurnFailureKind>;

// The turn failure an ordinary `Error` is: NotInstalled for a missing program, else Other.
inline TurnFailureKind turn_failure_kind_of(const base::Error& error) {
  if (error.kind() == base::ErrorKind::NotInstalled) return TurnFailureKind::NotInstalled;
  return TurnFailureKind::Other;
}

// A turn's value or its failure. An ordinary `Error` passed through (as TRY does) keeps its kind
// as `turn_failure_kind_of` reads it.
template <class T>
class [[nodiscard]] TurnResult : public std::expected<T, TurnFailure> {
 public:
  using std::expected<T, TurnFailure>::expected;
  TurnResult(TurnFailure failure) : std::expected<T, TurnFailure>(std::unexpect, std::move(failure)) {}
  TurnResult(base::Error error)
      : std::expected<T, TurnFailure>(std::unexpect,
                                      TurnFailure{turn_failure_kind_of(error), error.message()}) {}
};

// A failure of `kind` with `text`.
inline TurnFailure turn_failure(TurnFailureKind kind, std::string text) { return TurnFailure{kind, std::move(text)}; }

}  // namespace lumo::harness
