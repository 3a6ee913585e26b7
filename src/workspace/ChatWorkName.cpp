/*
 * Settles a name, lets the namer apply it, then reports the outcome in turn to the log, analytics,
 * the live voice and the windows. The reports come after the naming, so they carry the name the
 * namer returned rather than the one proposed.
 */
#include "workspace/ChatWorkName.h"

#include "base/JsonWriter.h"
#include "base/Log.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "workspace/WorkspaceNames.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::workspace {

void name_chat_work(const ChatWorkNaming& naming, std::string_view folder, std::string_view sid,
                    std::string_view workspace_id, std::optional<std::string_view> work_name,
                    std::string_view source_text, std::uint64_t elapsed_ms) {
  // Taken from the argument, because `name` may be filled from the source text just below.
  const bool fallback = !work_name.has_value();
  std::optional<std::string> name =
      work_name ? std::optional<std::string>(*work_name) : branch_slug_for(source_text);
  auto outcome =
      naming.namer.name_workspace_branch(naming.git, naming.data, folder, workspace_id,
                                         name ? std::optional<std::string_view>(*name) : std::nullopt);
  // Nothing was named, so no report goes out at all.
  if (!outcome) return;

  const std::string_view outcome_text = work_naming_text(*outcome);
  if (outcome->outcome == WorkNaming::Outcome::Kept)
    naming.data.log().line("[lumo] work name: none usable \u2014 the place name stays");
  else if (outcome->branch_kept)
    naming.data.log().line(
        fmt::format("[lumo] work name: {} (its branch was pushed \u2014 kept)", outcome->name));
  else
    naming.data.log().line(fmt::format("[lumo] work name: {}", outcome->name));

  if (naming.analytics)
    naming.analytics->track_event(
        "work_name", {{"outcome", std::string(outcome_text)}, {"ms", elapsed_ms}, {"fallback", fallback}});

  // A kept place name is no news to the voice, so only the Named outcome is posted.
  if (outcome->outcome == WorkNaming::Outcome::Named)
    naming.hooks.post_project_context(
        sid, fmt::format("This chat's workspace was \"new chat\"; it is now called \"{}\".", outcome->name));

  // The folder goes through the JSON writer because a path can hold quotes or backslashes that
  // would break the payload.
  std::string payload = "{\"folder\":";
  base::append_json_string(payload, folder);
  payload += "}";
  naming.hooks.emit("lumo://workspaces-synced", std::move(payload));

  if (naming.hooks.active_chat_id() == sid) {
    // The record is loaded after the naming so that the event carries its present state; if it
    // doesn't load, the event is skipped.
    if (auto session = store::load_session(naming.data, folder, sid))
      naming.hooks.emit("lumo://session-changed", records::session_response(*session));
  }
}

}  // namespace lumo::workspace
