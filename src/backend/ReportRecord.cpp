/*
 * Builds the JSON of a problem report from values handed to it; nothing is sent or stored here.
 * The agents' objects go into the facts, the facts become the context, and build_report joins that
 * context and the files with the form's texts. Members of the wrong type end as none, null or a
 * default, so a malformed form still yields a full record. The ordered JSON type keeps insertion
 * order, so the order of the assignments is the order of the members.
 */
#include "backend/ReportRecord.h"

#include "base/DateTime.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/SystemKind.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

// The member as trimmed text; none when it is missing or not a text.
std::optional<std::string> report_form_text(const Json& form, const char* key) {
  const std::string* text = base::string_member(form, key);
  if (!text) return std::nullopt;
  return std::string(base::trim(*text));
}

// The trimmed text, or JSON null when it is absent or empty.
Json report_text_or_null(const Json& form, const char* key) {
  auto text = report_form_text(form, key);
  // Trimming comes first, so a text of spaces only, such as "  ", ends as null too.
  return text && !text->empty() ? Json(*text) : Json();
}

// Copies the member whatever its type, unlike the text helpers; a caller that needs one type
// checks it, as build_report does for "error".
Json report_member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return Json();
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

}  // namespace

Json report_context_value(const ReportFacts& facts) {
  Json context = Json::object();
  context["app_version"] = facts.app_version;
  context["platform"] = std::string(platform::system_kind());
  context["build"] = "release";
  context["backend"] = report_member_or_null(facts.account, "backend");
  context["macos"] = facts.system_label;
  context["model"] = "";
  context["arch"] = std::string(platform::system_arch());
  context["voice"] = facts.voice;
  context["signed_in"] = report_member_or_null(facts.account, "signed_in");
  context["agents"] = facts.agents.is_array() ? facts.agents : Json::array();
  return context;
}

Json report_agent_value(const std::string& name, bool installed, const std::optional<std::string>& version,
                        const std::string& sign_in_kind) {
  Json agent = Json::object();
  agent["name"] = name;
  agent["installed"] = installed;
  agent["version"] = version ? Json(*version) : Json();
  agent["sign_in"] = installed ? Json(sign_in_kind) : Json();
  return agent;
}

Json build_report(const Json& form, Json files, Json context) {
  Json report = Json::object();
  // An absent kind is an empty optional, which never equals "request", so it gives "problem"; "
  // request " is trimmed first and matches.
  report["kind"] = report_form_text(form, "kind") == std::optional<std::string>("request") ? "request" : "problem";
  // An absent description stays a text, "", where an absent email becomes null.
  report["description"] = report_form_text(form, "description").value_or("");
  report["email"] = report_text_or_null(form, "email");
  auto source = report_form_text(form, "source");
  report["source"] = source && !source->empty() ? *source : std::string("settings");
  report["context"] = std::move(context);
  Json error = report_member_or_null(form, "error");
  report["error"] = error.is_object() ? std::move(error) : Json();
  report["errors"] = report_text_or_null(form, "errors");
  report["chat"] = report_text_or_null(form, "chat");
  report["files"] = files.is_array() ? std::move(files) : Json::array();
  return report;
}

std::optional<std::filesystem::path> reports_dir(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return std::nullopt;
  return *root / "reports";
}

std::string report_picture_name(std::int64_t local_unix_seconds) {
  return "Lumo " + base::file_time_stamp(local_unix_seconds) + ".png";
}

}  // namespace lumo::backend
