/*
 * Builds a readable Windows version label and finds offsets from UTC in seconds. A usable zone
 * name is looked up in the time zone database, and anything else falls back to the computer's
 * local offset, with 0 when that is unknown too.
 */
#include "platform/SystemInfo.h"

#include "base/Text.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <exception>

namespace lumo::platform {

namespace {

// The range of times a zone is asked about: about the years -9999 to 9999.
constexpr std::int64_t kEarliest = -377'705'023'201;
constexpr std::int64_t kLatest = 253'402'207'200;

}  // namespace

// A workstation with version 10.0, build 22631 and display version "23H2" gives "Windows 11 23H2
// (10.0.22631)". A workstation with another major version gets no word after "Windows", and a
// blank display version is left out.
std::string windows_version_label(const WindowsVersion& version) {
  std::string text = "Windows";
  std::string_view word;
  if (!version.workstation)
    word = "Server";
  else if (version.major == 10)
    word = version.build >= 22000 ? "11" : "10";
  if (!word.empty()) text += " " + std::string(word);
  std::string_view display = base::trim(version.display_version);
  if (!display.empty()) text += " " + std::string(display);
  return fmt::format("{} ({}.{}.{})", text, version.major, version.minor, version.build);
}

// Accepts "Etc/GMT+5" but refuses an empty name, spaces, dots and non-ASCII bytes.
bool is_zone_name(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '-' || c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::int64_t utc_offset_at(std::optional<std::string_view> zone, std::int64_t unix_seconds) {
  if (zone && is_zone_name(*zone)) {
    const date::time_zone* found = nullptr;
    try {
      // Throws for an unknown name, which then gets the local offset like a malformed one.
      found = date::locate_zone(*zone);
    } catch (const std::exception&) {
      found = nullptr;  // not in the database
    }
    if (found) {
      // Once the zone is found, a failure gives 0 and never the local offset, which would belong
      // to another zone.
      if (unix_seconds < kEarliest || unix_seconds > kLatest) return 0;
      try {
        auto info = found->get_info(date::sys_seconds{std::chrono::seconds{unix_seconds}});
        return info.offset.count();
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  return local_utc_offset_at(unix_seconds).value_or(0);
}

std::int64_t local_utc_offset_now(base::Clock& clock) {
  auto since_epoch = clock.wall_now().time_since_epoch();
  // A clock set before 1970 is read as the epoch itself.
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return local_utc_offset_at(seconds < 0 ? 0 : seconds).value_or(0);
}

}  // namespace lumo::platform
