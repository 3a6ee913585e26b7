#include "commands/ChatExportSave.h"

#include "base/Text.h"
#include "commands/CommandRegistry.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "shell/Shell.h"
#include "platform/Analytics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace lumo::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPickWhere = "Pick where to save it.";

constexpr std::array<std::string_view, 4> kExportExtensions = {"md", "markdown", "htm", "html"};

// The extension of a file name without its dot, lower-cased (ASCII): "" for none.
std::string export_extension(std::string_view path) {
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return base::ascii_lower(extension);
}

bool is_export_extension(std::string_view extension) {
  return std::ranges::find(kExportExtensions, extension) != kExportExtensions.end();
}

// The page adds the export's extension to a picked name that has none ("notes" saves
// "notes.html"), so that name with an extension counts as picked too.
bool was_picked(std::string_view path, const std::optional<std::string>& chosen) {
  if (!chosen || chosen->empty()) return false;
  if (path == *chosen) return true;
  if (is_export_extension(export_extension(*chosen))) return false;
  if (!path.starts_with(*chosen) || path[chosen->size()] != '.') return false;
  return is_export_extension(path.substr(chosen->size() + 1));
}

Error not_saved(const Error& cause) {
  const std::string why =
      cause.os_code() != 0 ? std::system_category().message(cause.os_code()) : cause.message();
  return Error("Couldn't save it: " + why);
}

}  // namespace

std::string_view chat_export_form(std::string_view path) {
  return path.ends_with(".html") ? "html" : "md";
}

Result<void> save_chat_export(std::string_view path, std::string_view body, const std::optional<std::string>& chosen,
                              base::Clock& clock, base::Logger& log) {
  const fs::path file(path);
  if (path.empty() || !file.is_absolute()) return Error(std::string(kPickWhere));
  if (!is_export_extension(export_extension(path)))
    return Error("A chat exports as Markdown (.md) or a web page (.html).");
  if (!was_picked(path, chosen)) return Error(std::string(kPickWhere));
  std::error_code ec;
  if (!fs::is_directory(file.parent_path(), ec)) return Error("That folder isn't there.");
  const fs::file_status status = fs::status(file, ec);
  if (fs::is_directory(status)) return Error("That's a folder.");
  // A file that may not be written stays as it is: the rename would replace it regardless.
  if (fs::exists(status))
    if (auto writable = platform::check_file_writable(file); !writable) return not_saved(writable.error());
  auto written = platform::write_file_atomic(file, std::string(body), platform::WriteAccess::KeepTarget,
                                             platform::Durability::Synced, clock, log);
  if (!written) return not_saved(written.error());
  return {};
}

void add_chat_export_commands(CommandRegistry& registry) {
  registry.add_async("chat_export_save", [](AsyncCall& call) -> Result<void> {
    CommandContext& context = call.context();
    auto path = TRY(call.args().get<std::string>("path"));
    auto body = TRY(call.args().get<std::string>("body"));
    // Counted before the checks, so refused saves are counted too.
    context.workspace.analytics.track_action("chat_action", "export",
                                             nlohmann::ordered_json{{"form", chat_export_form(path)}});
    auto saved = save_chat_export(path, body, context.shell.chosen_save_path(call.args().window()), context.clock,
                                  context.log);
    call.reply(saved ? Result<JsonText>(JsonText::null()) : Result<JsonText>(std::move(saved).error()));
    return {};
  });
}

}  // namespace lumo::commands
