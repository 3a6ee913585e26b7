#include "commands/ChatExportSave.h"

#include "base/Text.h"
#include "commands/ChatExportDocument.h"
#include "harness/histories/AgentHistorySync.h"
#include "platform/DataFolder.h"
#include "commands/CommandRegistry.h"
#include "platform/AtomicFileWriter.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "shell/Shell.h"
#include "platform/Analytics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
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

// The file a picked name stands for: a link's target, through every link, so the export
// replaces the file the link names and the link stays, as an editor's save does. A link that
// dangles or loops is replaced itself.
fs::path export_target(std::string_view path) {
  const fs::path file(path);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(file, ec))) return file;
  fs::path target = fs::canonical(file, ec);
  return ec ? file : target;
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

Result<void> check_chat_export_path(std::string_view path, const std::optional<std::string>& chosen) {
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
  return {};
}

Result<void> save_chat_export(std::string_view path, std::string_view body, const std::optional<std::string>& chosen,
                              base::Clock& clock, base::Logger& log) {
  TRY(check_chat_export_path(path, chosen));
  const fs::path file = export_target(path);
  auto written = platform::write_file_atomic(file, std::string(body), platform::WriteAccess::KeepTarget,
                                             platform::Durability::Synced, clock, log);
  if (!written) return not_saved(written.error());
  return {};
}

namespace {

// An imported chat is brought up to date from its agent's own history first.
store::HistorySync history_sync(const platform::DataFolder& data) {
  return [&data](std::string_view project, std::string_view chat) {
    // A history that can't be read leaves the transcript as it is.
    (void)harness::sync_agent_history(data, project, chat);
  };
}

// How often the export reports how far it is: every this many bytes of reading.
constexpr std::uint64_t kProgressBytes = 8u << 20;

}  // namespace

Result<ExportFormat> chat_export_format(std::string_view format) {
  if (format == "md") return ExportFormat::Markdown;
  if (format == "html") return ExportFormat::Html;
  return Error("A chat exports as Markdown (.md) or a web page (.html).");
}

Result<std::uint64_t> export_chat_to_file(const platform::DataFolder& data, std::string_view folder,
                                          std::string_view sid, ExportFormat format, std::string_view path,
                                          const std::optional<std::string>& chosen, base::Clock& clock,
                                          base::Logger& log, const ExportProgress& progress) {
  TRY(check_chat_export_path(path, chosen));
  auto source = TRY(store::export_chat_source(data, folder, sid, history_sync(data)));
  auto writer = platform::AtomicFileWriter::begin(export_target(path), platform::WriteAccess::KeepTarget);
  if (!writer) return not_saved(writer.error());
  std::uint64_t written = 0;
  const ExportSink sink = [&](std::string_view text) -> Result<void> {
    if (auto appended = writer->append(text); !appended) return not_saved(appended.error());
    written += text.size();
    return {};
  };
  TRY(write_chat_export(data, source, format, static_cast<double>(clock.now_unix_ms()), sink, progress));
  if (auto finished = writer->finish(platform::Durability::Synced, clock, log); !finished)
    return not_saved(finished.error());
  return written;
}

Result<std::string> chat_export_markdown(const platform::DataFolder& data, std::string_view folder,
                                         std::string_view sid, base::Clock& clock) {
  auto source = TRY(store::export_chat_source(data, folder, sid, history_sync(data)));
  std::string text;
  TRY(write_chat_export(data, source, ExportFormat::Markdown, static_cast<double>(clock.now_unix_ms()),
                        [&text](std::string_view part) -> Result<void> {
                          text.append(part);
                          return {};
                        }));
  return text;
}

void add_chat_export_commands(CommandRegistry& registry) {
  // The chat's reading copy made and written here, the page told how far it is as it goes.
  registry.add_blocking("chat_export", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto path = TRY(args.get<std::string>("path"));
    auto format = TRY(args.get<std::string>("format"));
    std::optional<std::string> chosen = context.shell.chosen_save_path(args.window());
    return BlockingJob([&context, window = args.window(), folder = std::move(folder), sid = std::move(sid),
                        path = std::move(path), format = std::move(format),
                        chosen = std::move(chosen)]() -> Result<JsonText> {
      // Counted before the checks, so refused exports are counted too.
      context.workspace.analytics.track_action("chat_action", "export",
                                               nlohmann::ordered_json{{"form", chat_export_form(path)}});
      const ExportFormat form = TRY(chat_export_format(format));
      std::uint64_t reported = 0;
      const ExportProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        if (done < total && done - reported < kProgressBytes) return;
        reported = done;
        context.shell.emit_to(window, "lumo://chat-export-progress",
                              JsonText{nlohmann::ordered_json{{"path", path}, {"done", done}, {"total", total}}
                                           .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
      };
      const std::uint64_t bytes =
          TRY(export_chat_to_file(context.data, folder, sid, form, path, chosen, context.clock, context.log, progress));
      return JsonText{nlohmann::ordered_json{{"path", path}, {"bytes", bytes}}.dump(
          -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
    });
  });

  // The reading copy as Markdown text, for the clipboard and the problem report.
  registry.add_blocking("chat_export_markdown", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid)]() -> Result<JsonText> {
      auto text = TRY(chat_export_markdown(context.data, folder, sid, context.clock));
      return JsonText{nlohmann::ordered_json(std::move(text)).dump(-1, ' ', false,
                                                                  nlohmann::ordered_json::error_handler_t::replace)};
    });
  });

  // A document the caller made, written whole.
  registry.add_blocking(
      "chat_export_save", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto path = TRY(args.get<std::string>("path"));
        auto body = TRY(args.get<std::string>("body"));
        std::optional<std::string> chosen = context.shell.chosen_save_path(args.window());
        return BlockingJob([&context, path = std::move(path), body = std::move(body),
                            chosen = std::move(chosen)]() -> Result<JsonText> {
          // Counted before the checks, so refused saves are counted too.
          context.workspace.analytics.track_action("chat_action", "export",
                                                   nlohmann::ordered_json{{"form", chat_export_form(path)}});
          TRY(save_chat_export(path, body, chosen, context.clock, context.log));
          return JsonText::null();
        });
      });
}

}  // namespace lumo::commands
