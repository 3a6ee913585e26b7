// Small questions about the machine and the user that texts need: the system's version for
// reports and analytics, the user's names, and how far local time (or a named time zone) is from
// UTC, for the clock times in texts such as usage-limit reset times. Failures give an empty or
// absent answer, never an error.
#pragma once

#include "base/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

// The system and its version: here the distribution's name (PRETTY_NAME of /etc/os-release, or
// "Linux") followed by the kernel release in parentheses, e.g. "Debian GNU/Linux 12 (bookworm)
// (6.1.0-18-amd64)". Empty when nothing can be read.
std::string system_version_label();

// The label Windows' version figures give: "Windows", the edition word ("Server" off a
// workstation; "11" from build 22000 on and "10" below it for major version 10), the display
// version (23H2), then "(<major>.<minor>.<build>)". Kept for reports made on Windows.
struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  bool workstation = true;
  std::string display_version;  // trimmed; empty adds nothing
};
std::string windows_version_label(const WindowsVersion& version);

// The user's full name (the first field of the account's GECOS entry), trimmed; none when empty.
std::optional<std::string> user_name();
// The account's login name; none when unknown.
std::optional<std::string> login_name();
// The best name to call the user by: the full name when it comes within 2 seconds (a directory
// lookup may hang; a late answer is dropped), else the login name, else empty. The lookup is a
// helper process, ended at the limit; an answer is kept for the process.
std::string user_display_name(base::Clock& clock);

// Local time minus UTC, in seconds, at `unix_seconds` under the machine's current zone rules;
// none when the system can't tell.
std::optional<std::int64_t> local_utc_offset_at(std::int64_t unix_seconds);
// The same now; 0 when it can't be told.
std::int64_t local_utc_offset_now(base::Clock& clock);
// The offset of the IANA zone `zone` (letters, digits, "+", "-", "/" and "_" only, no "..") at
// that moment (0 outside the years -9999 to 9999); the local offset when no zone is given, the
// name has other characters, or the zone is unknown.
std::int64_t utc_offset_at(std::optional<std::string_view> zone, std::int64_t unix_seconds);

// Whether a text may name a zone: not empty, no "..", only ASCII letters, digits, "+", "-", "/"
// and "_".
bool is_zone_name(std::string_view name);

}  // namespace lumo::platform
