// The text rules for an agent's failure: whether it wants a sign-in or the plan has run out, the
// short reason shown for a failed probe, the provider sign-in note that the turn packs into one
// line and the turn runner unpacks, the model refusal detail, and a model's provider label.
#pragma once

#include "harness/histories/ToolEvents.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness::acp {

inline constexpr std::string_view kProviderSigninPrefix = "acp: provider sign-in: ";
inline constexpr std::string_view kModelRefusedPrefix = "acp: model refused: ";
// Cursor's answer that its plan lacks the chat's model, as the turn keeps it: this, the model, " — "
// and Cursor's words.
inline constexpr std::string_view kPlanLimitPrefix = "acp: plan limit: ";

bool is_plan_limit_text(std::string_view text);
bool looks_like_auth_error(std::string_view text);
// A short reason for a failure text; "it didn't answer" when nothing is left.
std::string acp_error_message(std::string_view text);

struct ProviderSignin {
  std::string provider;
  std::string message;
  std::optional<FreeModel> free;
  bool operator==(const ProviderSignin&) const = default;
};
std::string provider_signin_note(std::string_view provider, std::string_view message, const std::optional<FreeModel>& free);
std::optional<ProviderSignin> parse_provider_signin_note(std::string_view text);

std::optional<std::string> acp_outcome_detail(std::string_view text);
std::string provider_label(std::string_view model_id);

}  // namespace lumo::harness::acp
