// What a problem report or a feature request sends to Lumo's server: the facts about this
// installation that every report carries (its context), the record built from the report form,
// and the folder where the report's pictures and pasted images wait to be attached.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::backend {

// The application's facts, gathered by the caller: the account status object (its `backend` and
// `signed_in` members are copied, null when missing), the system's version text, the voice
// mode's name and the agents' objects (report_agent_value), in the agent list's order.
struct ReportFacts {
  std::string app_version;
  const nlohmann::ordered_json& account;
  std::string system_label;
  std::string voice;
  const nlohmann::ordered_json& agents;
};

// {"app_version", "platform", "build", "backend", "macos", "model", "arch", "voice", "signed_in",
// "agents"} in this order. The system's version travels under "macos", as the server reads it.
nlohmann::ordered_json report_context_value(const ReportFacts& facts);

// One agent of the context: {"name", "installed", "version" (null when unknown), "sign_in" (the
// sign-in kind while installed, else null)}.
nlohmann::ordered_json report_agent_value(const std::string& name, bool installed,
                                          const std::optional<std::string>& version, const std::string& sign_in_kind);

// The record posted to "/v1/reports": {"kind", "description", "email", "source", "context",
// "error", "errors", "chat", "files"} in this order, from the form's members of those names (a
// member that is not a text counts as absent; texts are trimmed). `kind` is "request" only for
// exactly "request"; an empty `email`, `errors` or `chat` is null; `source` defaults to
// "settings"; `error` is copied only when it is an object. Other members of the form are not sent.
nlohmann::ordered_json build_report(const nlohmann::ordered_json& form, nlohmann::ordered_json files,
                                    nlohmann::ordered_json context);

// "<home>/.lumo/reports"; none without a home folder. Nothing is created.
std::optional<std::filesystem::path> reports_dir(const platform::DataFolder& data);

// "Lumo 2025-03-07 09.05.41.png" for that local time (seconds since 1970 in local time).
std::string report_picture_name(std::int64_t local_unix_seconds);

}  // namespace lumo::backend
