#include "backend/ReportPicture.h"

#include "backend/ReportRecord.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/EntryStatus.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenshotPng.h"
#include "platform/SystemInfo.h"

#include <fmt/format.h>

#include <filesystem>

namespace lumo::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kKeepSeconds = 86'400;

// Deletes the entries last written more than a day before `now_ms`; what can't be listed, read or
// deleted stays (the next picture tries again).
void prune_old_report_files(const fs::path& folder, std::int64_t now_ms) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const std::int64_t oldest_ns = (now_ms - kKeepSeconds * 1000) * 1'000'000;
  for (const fs::directory_entry& entry : it) {
    auto status = platform::entry_status_no_follow(entry.path());
    if (!status || status->mtime_ns >= oldest_ns) continue;
    std::error_code removing;
    fs::remove(entry.path(), removing);  // best effort: left for the next picture
  }
}

Result<void> write_window_picture(const fs::path& path, platform::NativeWindow window, base::Clock& clock,
                                  base::Logger& log) {
  platform::CapturedImage image = TRY(platform::capture_window_image(window));
  std::string png = TRY(platform::encode_screenshot_png(image));
  return platform::write_screenshot_png(path, std::move(png), clock, log);
}

}  // namespace

Result<std::string> capture_report_picture(const platform::DataFolder& data, platform::NativeWindow window,
                                           base::Clock& clock, base::Logger& log) {
  auto folder = reports_dir(data);
  if (!folder) return Error("no home folder");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return Error::from_error_code(ec.message(), ec);
  const auto now_ms = static_cast<std::int64_t>(clock.now_unix_ms());
  prune_old_report_files(*folder, now_ms);

  const std::int64_t now = now_ms / 1000;
  const fs::path path = *folder / report_picture_name(now + platform::local_utc_offset_at(now).value_or(0));
  if (auto written = write_window_picture(path, window, clock, log); !written) {
    log.line(fmt::format("[lumo] report picture: {}", written.error().message()));
    fs::remove(path, ec);  // a partly written picture must not be attached
    return Error(std::string(kReportPictureFailed));
  }
  return path.string();
}

}  // namespace lumo::backend
