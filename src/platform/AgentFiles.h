// Files shown to agents. Copies go into a hidden folder of the workspace the agent works in,
// ".lumo-uploads", whose own ".gitignore" keeps git from picking them up: "dropped" for images the
// user dropped on a chat, "screenshots" for screenshots and other files. Screenshots themselves
// are stored in the project's data folder. Also: the MIME types of pasted images, a folder copied
// whole, a path quoted as one word for a POSIX shell, and the removal of an outdated skill folder.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "platform/Forward.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

// Makes "<workspace>/.lumo-uploads" (with its ".gitignore") and copies the files and folders into
// its "screenshots" folder (copy_items_stamped); the copies' paths, or the given paths unchanged
// when nothing could be copied, so the agent is at least told where they are.
std::vector<std::string> ensure_uploads_dir(const std::filesystem::path& workspace,
                                            const std::vector<std::string>& paths, base::Clock& clock);

// Makes `folder` (with a ".gitignore" of "*") and copies each path into it as "<ms>-<i>-<name>"
// (ms: now in Unix ms; i: the path's place in the list; name: its file name, or "file" when it has
// none or it is not UTF-8), replacing a file of that name. A path already inside the folder is
// kept as it is; one that can't be copied is left out.
std::vector<std::string> copy_items_stamped(const std::filesystem::path& folder,
                                            const std::vector<std::string>& paths, base::Clock& clock);

// The largest image attached to a chat, pasted or dropped: 25 MiB.
inline constexpr std::uintmax_t kAttachedImageLimit = 26'214'400;

// One output per input: an existing image file (by its name: png, jpg, jpeg, gif, webp, heic,
// bmp, tif, tiff) of at most kAttachedImageLimit bytes is copied into
// "<workspace>/.lumo-uploads/dropped" under its own name, or "<stem> 2<ext>", "<stem> 3<ext>" ...
// when a different file has the name; the same image dropped again (equal bytes) gives the copy
// made before. Anything else, an image already in the uploads folder, a larger image (neither read
// nor copied) and a path that couldn't be copied come back unchanged.
std::vector<std::string> copy_dropped_images(const std::filesystem::path& workspace,
                                             const std::vector<std::string>& paths, base::Clock& clock);

// Copies the source folder's files and folders into `target` (made with its parents), replacing
// files of the same name; links are neither followed nor copied. The first error ends the copy
// (what was copied stays).
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target,
                                base::Clock& clock);

// A name ends in ".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic", ".bmp", ".tif" or ".tiff", in
// any letter case.
bool has_image_name(std::string_view path);

// The extension a pasted image is saved under: "png", "jpg", "gif", "webp", "bmp", "tiff",
// "heic"; none for other types (trimmed, any letter case).
std::optional<std::string_view> image_mime_extension(std::string_view mime);

// A path as one word for a POSIX shell: backslashes become "/", a leading drive ("C:/") stays
// outside the quotes, and the rest is always in single quotes, each "'" written as '\'', so
// nothing inside ("$(...)", "`", "$HOME") is expanded.
std::string bash_quoted_path(std::string_view path);

// Removes an outdated skill folder: only when it holds nothing but the skill's own files and its
// "SKILL.md" names "~/.lumo/skill/lumo/". Failures are ignored.
void remove_legacy_skill_dir(const std::filesystem::path& folder, base::Clock& clock);

// The setting "screenshot_all_displays" (a JSON boolean; false otherwise).
bool screenshot_all_displays_setting(const DataFolder& data);

// What a screenshot needs from the desktop and the analytics, which live above this layer.
struct ScreenshotServices {
  // Each captured display's number (from 1, in the capture's order) and its image as PNG bytes:
  // every display, or the first only; or why nothing could be captured.
  std::function<Result<std::vector<std::pair<int, std::string>>>(bool all_displays)> capture_png;
  // The analytics error (area "permission", code "screen_off", not fatal).
  std::function<void()> screen_off;
  // The analytics event "screenshot_taken" with its time in ms and the number of files.
  std::function<void(std::uint64_t ms, std::size_t displays)> taken;
};

// Captures the screen into the project's "screenshots" data folder: "<ms>.png" for the first
// display, "<ms>-<n>.png" for each of all displays. Errors: "no project dir", and when nothing
// could be captured or written "Lumo couldn't capture the screen. <the system's lock screen
// words> — try again once it's gone."
Result<std::vector<std::string>> capture_screenshot(const DataFolder& data, std::string_view project_folder,
                                                    bool all_displays, const ScreenshotServices& services);

// Onboarding's check that the screen can be captured: the first display as
// "test/onboarding-test.png" in the data folder (replaced each time; the folder made, only the
// user's, when missing), and its path. Errors: "no home folder", the file system's text, "capture
// failed: <why>", and "capture looks empty — Screen Recording not granted?" for a file of 10000
// bytes or less.
Result<std::string> screenshot_test_work(const DataFolder& data, const ScreenshotServices& services);

}  // namespace lumo::platform
