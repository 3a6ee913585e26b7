#include "commands/ReportCommands.h"

#include "backend/AnalyticsQueue.h"
#include "backend/ReportFiles.h"
#include "backend/ReportPicture.h"
#include "backend/ReportRecord.h"
#include "backend/ServerClient.h"
#include "backend/VoiceModes.h"
#include "base/Base64.h"
#include "base/DateTime.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "commands/ChatAttachCommands.h"
#include "commands/CommandRegistry.h"
#include "config/BuiltinConfig.h"
#include "harness/registry/AgentStatusCache.h"
#include "platform/AgentFiles.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/SystemInfo.h"
#include "shell/Shell.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace lumo::commands {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kReportPasteLimit = 26'214'400;  // 25 MiB, as for a chat's pasted images
// The pages show in a browser: no window of Lumo's own is on the screen to picture.
constexpr std::string_view kReportPictureInBrowser =
    "Lumo can't take a picture of its window in a browser. Add a screenshot as a file instead.";

// The files the user chose for a report in this run: picked or dropped in a form, pasted into one,
// or the hub's picture taken for one. A report reads no other file, whatever path the page sends.
class ReportPicks {
 public:
  void add(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_paths.insert(normal_form(path));
  }
  bool contains(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return m_paths.contains(normal_form(path));
  }

 private:
  static std::string normal_form(const std::string& path) { return fs::path(path).lexically_normal().string(); }

  mutable std::mutex m_mutex;
  std::set<std::string> m_paths;
};

Json report_agents(CommandContext& context) {
  harness::AgentStatusCache& statuses = context.harness.agent_statuses;
  std::vector<records::HarnessStatus> list;
  if (auto cached = statuses.cached_agent_statuses())
    list = std::move(*cached);
  else
    list = statuses.scan_agent_statuses().statuses;
  Json agents = Json::array();
  for (const records::HarnessStatus& status : list)
    agents.push_back(backend::report_agent_value(status.name, status.installed, status.version, status.auth.kind));
  return agents;
}

// Files that are not texts are skipped; no member means no files.
std::vector<std::string> report_form_paths(const Json& form) {
  std::vector<std::string> paths;
  auto files = form.find("files");
  if (files == form.end() || !files->is_array()) return paths;
  for (const Json& item : *files)
    if (item.is_string()) paths.push_back(item.get<std::string>());
  return paths;
}

// Where the form was opened from, as analytics note it: `from`, else `source`, else "settings".
std::string report_origin(const Json& form) {
  for (const char* key : {"from", "source"})
    if (std::string text = base::string_or_empty(form, key); !text.empty()) return text;
  return "settings";
}

Result<void> check_report_picks(const ReportPicks& picks, const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (!picks.contains(path)) {
      std::string name = fs::path(path).filename().string();
      return Error(fmt::format("{} wasn't added to this report — add it again.", name.empty() ? path : name));
    }
  return {};
}

Result<std::int64_t> send_report(CommandContext& context, const ReportPicks& picks, const Json& form) {
  const std::vector<std::string> paths = report_form_paths(form);
  if (paths.size() <= backend::kMaxReportFiles) TRY(check_report_picks(picks, paths));
  ReportSendWork work = TRY(report_send_work(context, paths, form));
  return context.backend.client.send_report(work.report.get(), work.signed_in);
}

Result<std::string> save_report_paste(CommandContext& context, const std::string& data, const std::string& mime) {
  auto bytes = base::base64_decode(data);
  if (!bytes) return bytes.error().with_context("not an image");
  auto extension = platform::image_mime_extension(mime);
  if (!extension) return Error("Only images can be pasted as attachments.");
  if (bytes->empty()) return Error("The pasted image is empty.");
  if (bytes->size() > kReportPasteLimit) return Error("The pasted image is too big (over 25 MB).");
  auto folder = backend::reports_dir(context.data);
  if (!folder) return Error("no home folder");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return Error::from_error_code("pasted images folder: " + ec.message(), ec);
  const std::int64_t now = static_cast<std::int64_t>(context.clock.now_unix_ms() / 1000);
  const std::string stamp = base::file_time_stamp(now + platform::local_utc_offset_at(now).value_or(0));
  fs::path file = *folder / fmt::format("Pasted image {}.{}", stamp, *extension);
  for (int n = 2; fs::exists(fs::symlink_status(file, ec)); ++n)
    file = *folder / fmt::format("Pasted image {} {}.{}", stamp, n, *extension);
  auto written = platform::write_file_atomic(file, std::move(*bytes), platform::WriteAccess::Private,
                                             platform::Durability::Synced, context.clock, context.log);
  if (!written) return written.error().with_context("saving the pasted image");
  return file.string();
}

JsonText report_json_text(const Json& value) { return JsonText{base::compact_json(value)}; }

}  // namespace

Json build_report_context(CommandContext& context) {
  const Json account = context.backend.client.report_account_status();
  const Json agents = report_agents(context);
  return backend::report_context_value({.app_version = std::string(config::kVersion),
                                        .account = account,
                                        .system_label = platform::system_version_label(),
                                        .voice = backend::voice_mode_name(context.data),
                                        .agents = agents});
}

Result<ReportSendWork> report_send_work(CommandContext& context, const std::vector<std::string>& paths,
                                        const Json& form) {
  Json files = TRY(backend::read_report_files(paths));
  Json report = backend::build_report(form, std::move(files), build_report_context(context));
  // The context carries the account status's "signed_in" as read for it.
  const Json* signed_in = base::find_member(report["context"], "signed_in");
  const bool is_signed_in = signed_in && signed_in->is_boolean() && signed_in->get<bool>();
  return ReportSendWork{records::JsonValue(std::move(report)), is_signed_in};
}

void add_report_commands(CommandRegistry& registry) {
  auto picks = std::make_shared<ReportPicks>();

  registry.add_blocking("report_context", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&context]() -> Result<JsonText> { return report_json_text(build_report_context(context)); });
  });

  // The hub's handle comes from the window thread through the shell, then the picture is taken on
  // a blocking worker.
  registry.add_blocking("report_snapshot", [picks](CommandContext& context, const Args&) -> Result<BlockingJob> {
    if (context.shell.pages_in_browser()) return Error(std::string(kReportPictureInBrowser));
    if (!context.shell.has_window("hub")) return Error("The Hub isn't open.");
    platform::NativeWindow hub = TRY(context.shell.native_window("hub"));
    return BlockingJob([&context, picks, hub]() -> Result<JsonText> {
      std::string path = TRY(backend::capture_report_picture(context.data, hub, context.clock, context.log));
      picks->add(path);
      return report_json_text(Json(path));
    });
  });

  // The paths the user picked in a report form's file dialog or dropped on it; null.
  registry.add_sync(
      "report_files_add",
      [picks](CommandContext&, const Args& args) -> Result<JsonText> {
        for (const std::string& path : TRY(args.get<std::vector<std::string>>("paths"))) picks->add(path);
        return JsonText::null();
      },
      SyncThread::Any);

  // A pasted image kept in the reports folder (pruned with the report pictures); its path.
  registry.add_blocking("report_paste", [picks](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    std::string data = TRY(args.get<std::string>("data"));
    std::string mime = TRY(args.get<std::string>("mime"));
    return BlockingJob([&context, picks, data = std::move(data), mime = std::move(mime)]() -> Result<JsonText> {
      std::string path = TRY(save_report_paste(context, data, mime));
      picks->add(path);
      return report_json_text(Json(path));
    });
  });

  // The report's number once the server has it. The event "report" (or "request") records the
  // attempt, sent or not.
  registry.add_blocking("report_send", [picks](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    records::JsonValue value = TRY(args.get<records::JsonValue>("form"));
    if (!value.get().is_object()) return Error("the report form isn't an object");
    return BlockingJob([&context, picks, form = std::move(value)]() -> Result<JsonText> {
      const Json& fields = form.get();
      Result<std::int64_t> id = send_report(context, *picks, fields);
      const bool request = base::trim(base::string_or_empty(fields, "kind")) == "request";
      context.backend.analytics.track_action(request ? "request" : "report", id ? "sent" : "send_failed",
                                             Json{{"via", backend::analytics_value(report_origin(fields))}});
      if (!id) return id.error();
      return report_json_text(Json(*id));
    });
  });
}

}  // namespace lumo::commands
