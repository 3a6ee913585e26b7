/*
 * Decides whether a project's own script may run, by the user's agreement to its exact content,
 * known by its SHA-256. The gate reads and hashes the script, looks the hash up in the project's
 * stored list and asks through the application when it isn't there; an agreement is added to that
 * list, so the same content passes without a question while its hash is kept. An edited script has
 * another hash and needs its own agreement.
 */
#include "workspace/SetupConsent.h"

#include "base/Digest.h"
#include "base/JsonTree.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/JsonFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::workspace {

namespace {

using nlohmann::ordered_json;

// A script file larger than this is no set-up script a person could read before agreeing.
constexpr std::uint64_t kLongestScriptFile = 1024 * 1024;
// The user is asked about a file that keeps changing at most this many times in one run.
constexpr int kMostQuestions = 3;

std::optional<std::filesystem::path> allowed_file(const SetupContext& context,
                                                  std::string_view project_folder) {
  auto folder = context.data.project_data_dir(project_folder);
  if (!folder) return std::nullopt;
  return *folder / kSetupAllowedJson;
}

}  // namespace

// Gives the bytes that are both shown to the user and hashed, so the two can't differ. None for a
// file that can't be read or is over the limit; one of exactly 1048576 bytes still passes.
std::optional<std::string> project_script_content(const ProjectSetupScript& script) {
  if (!script.is_file) return script.script;
  auto file = platform::open_read_regular(script.script);
  if (!file) return std::nullopt;
  auto meta = platform::file_metadata(*file);
  if (!meta || meta->size > kLongestScriptFile) return std::nullopt;
  auto bytes = file->read_to_end(script.script);
  // Checked again because the file may have grown since its size was asked; the first check keeps
  // a huge file from being loaded at all.
  if (!bytes || bytes->size() > kLongestScriptFile) return std::nullopt;
  return std::move(*bytes);
}

bool project_script_allowed(const SetupContext& context, std::string_view project_folder,
                            std::string_view sha256) {
  auto path = allowed_file(context, project_folder);
  if (!path) return false;
  auto read = platform::read_json_file(*path, platform::JsonShape::Object, context.clock(), context.log());
  // A list that is missing or can't be read allows nothing: the outcome is a question to the user,
  // not a run.
  if (!read || !*read) return false;
  const ordered_json* allowed = base::find_member(**read, "allowed");
  if (!allowed) return false;
  const std::vector<std::string> hashes = base::json_array_strings(*allowed);
  return std::find(hashes.begin(), hashes.end(), sha256) != hashes.end();
}

Result<void> allow_project_script(const SetupContext& context, std::string_view project_folder,
                                  std::string_view sha256) {
  auto path = allowed_file(context, project_folder);
  if (!path) return Error("no project folder");
  TRY(platform::create_dirs(path->parent_path(), platform::DirAccess::Private));
  return platform::update_json_file(
      *path, platform::JsonShape::Object,
      [&](ordered_json& value) -> Result<void> {
        const ordered_json* listed = base::find_member(value, "allowed");
        std::vector<std::string> hashes =
            listed ? base::json_array_strings(*listed) : std::vector<std::string>();
        // Taking the hash out before adding it at the end keeps it in the list once and orders the
        // list by the latest agreement, which the trimming below relies on.
        std::erase(hashes, std::string(sha256));
        hashes.emplace_back(sha256);
        // Drops from the front, the oldest agreements: with a limit of 3, the list a, b, c, d
        // becomes b, c, d.
        if (hashes.size() > kAllowedScriptsKept)
          hashes.erase(hashes.begin(), hashes.end() - static_cast<std::ptrdiff_t>(kAllowedScriptsKept));
        value["allowed"] = hashes;
        return {};
      },
      context.clock(), context.log());
}

ScriptGate gate_project_script(const SetupContext& context, SetupApp* app, ProjectScriptAsk ask,
                               const ProjectSetupScript& script) {
  // `asked` counts the questions already answered with yes for a text that then changed. Rounds 0,
  // 1 and 2 may each ask; round 3 logs the change and declines. A changed script whose new hash is
  // already in the list passes before that count is looked at.
  for (int asked = 0;; ++asked) {
    std::optional<std::string> content = project_script_content(script);
    if (!content) return ScriptGate::Unreadable;
    const std::string sha256 = base::sha256_hex(*content);
    if (project_script_allowed(context, ask.folder, sha256)) return ScriptGate::Run;
    // The agreement asked for is to what was read just now: a file changed meanwhile is asked
    // about once more.
    if (asked > 0) {
      context.log().line(fmt::format("[lumo] the project's {} script ({}) changed while you were asked",
                                     project_script_word(ask.kind), script.label));
      if (asked == kMostQuestions) return ScriptGate::Declined;
    }
    if (!app) {
      context.log().line(
          fmt::format("[lumo] the project's {} script ({}) waits for your OK, and Lumo can't ask now",
                      project_script_word(ask.kind), script.label));
      return ScriptGate::Declined;
    }
    ask.text = *content;
    ask.label = script.label;
    if (!app->ask_to_run_project_script(ask)) return ScriptGate::Declined;
    // The file may have changed while the question was open, so it is read again, and the
    // agreement holds only if the hash is still that of the text shown. Otherwise nothing is
    // stored and the loop starts over.
    std::optional<std::string> now = project_script_content(script);
    if (!now) return ScriptGate::Unreadable;
    if (base::sha256_hex(*now) != sha256) continue;
    // Failing to store the agreement doesn't take it back: this run goes ahead, and a later one
    // has to ask again.
    if (auto kept = allow_project_script(context, ask.folder, sha256); !kept)
      context.log().line("[lumo] your OK for the project's setup script couldn't be kept: " +
                         kept.error().message());
    return ScriptGate::Run;
  }
}

}  // namespace lumo::workspace
