/*
 * Copies files into a workspace's hidden uploads folder for an agent to read, stores screen
 * captures in the data folder, and holds small helpers for image names, shell quoting and old
 * skill folders. The helpers that copy one file or folder report errors; the functions that take a
 * list of paths turn an error into a missing entry or the path as given, so one bad file doesn't
 * stop the others. Sources already inside the target folder are recognised by comparing resolved
 * paths and are not copied again. Nothing is remembered between calls: a repeated image is found
 * by comparing it with the files on disk. Screen capture and analytics come in as callbacks, which
 * are tested before they are called.
 */
#include "platform/AgentFiles.h"

#include "base/Text.h"
#include "platform/CommandLineText.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/PathText.h"
#include "platform/ScreenshotPng.h"
#include "platform/Settings.h"
#include "platform/detail/DirList.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

namespace lumo::platform {

namespace {

constexpr std::string_view kUploads = ".lumo-uploads";
constexpr std::string_view kIgnoreAll = "*\n";
constexpr std::string_view kLegacySkillMark = "~/.lumo/skill/lumo/";
constexpr std::string_view kCaptureFailed =
    "Lumo couldn't capture the screen. The desktop may be showing the lock screen or a security prompt "
    "\u2014 try "
    "again once it's gone.";
// Lowercase and without the dot, the form has_image_name looks up.
constexpr std::array<std::string_view, 9> kImageExtensions = {"png",  "jpg", "jpeg", "gif", "webp",
                                                              "heic", "bmp", "tif",  "tiff"};
// remove_legacy_skill_dir keeps a folder that holds any name outside this list, so a file added to
// the skill has to be added here for its outdated copies to be removable.
constexpr std::array<std::string_view, 9> kSkillFiles = {
    "SKILL.md",       ".gitignore",     "lumo_ask.py",     "lumo_loop.py",      "lumo_tasks.py",
    "lumo_permit.py", "lumo_report.py", "lumo_handoff.py", "lumo_screenshot.py"};

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

// A ".gitignore" of "*" in the folder, replacing what was there (a link is replaced, never
// followed). Failures are ignored: the copies still help the agent.
void write_ignore_all(const std::filesystem::path& folder) {
  // The old entry goes first because an exclusive create fails while anything, even a dangling
  // link, has the name.
  const auto file = folder / ".gitignore";
  (void)remove_file(file);  // best effort: a leftover does no harm
  if (auto made = create_exclusive(file, WriteAccess::Shared)) {
    (void)made->write_all(kIgnoreAll, file.string());  // a missing ignore file only lets git see the folder
    (void)made->close(file.string());                  // a missing ignore file only lets git see the folder
  }
}

// Copies one file's bytes and permissions to `target`, which must not exist (a link there is
// never followed).
Result<void> copy_file_new(const std::filesystem::path& source, const std::filesystem::path& target,
                           base::Clock& clock) {
  // The source is read whole before the target is created, so a read error leaves no empty file
  // behind.
  auto input = TRY(open_read_retry(source, clock));
  std::string bytes = TRY(input.read_to_end(source.string()));
  // The mask below passes on the read, write and execute bits only; set-user-ID, set-group-ID and
  // sticky bits don't reach the copy.
  auto output = TRY(create_exclusive(target, WriteAccess::Shared));
  // The copy works without the mode bits.
  if (auto mode = file_permissions(source)) (void)set_file_permissions(output, *mode & 0777, target.string());
  // A half-written file would look like a finished copy and keep its name taken, so it is removed.
  if (auto written = output.write_all(bytes, target.string()); !written) {
    remove_file_quietly(target);
    return written;
  }
  // Closing can be the first step to report a failed write, so its result is the result of the
  // copy.
  return output.close(target.string());
}

// The same, replacing a file (or a link) already at `target`.
Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target,
                                 base::Clock& clock) {
  // The kind is that of the entry itself, so a link is removed and what it points to stays. A
  // folder is left in place, and the exclusive create then fails with an error.
  if (auto kind = entry_kind(target); kind && *kind != EntryKind::Folder) TRY(remove_file(target));
  return copy_file_new(source, target, clock);
}

// Whether two regular files hold the same bytes: the sizes first, then the bytes.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b, base::Clock& clock) {
  // Only `b` has to be a regular file itself. A link there counts as different, even one that
  // leads to the same image.
  auto kind = entry_kind(b);
  if (!kind || *kind != EntryKind::File) return false;
  std::error_code ec_a, ec_b;
  auto size_a = std::filesystem::file_size(a, ec_a);
  auto size_b = std::filesystem::file_size(b, ec_b);
  // Both error codes are tested because a failed file_size returns the same value for each file,
  // and two failures would pass for equal sizes.
  if (ec_a || ec_b || size_a != size_b) return false;
  // A file that can't be read counts as different, so the caller goes on to another name instead
  // of reusing a copy it couldn't check.
  auto bytes_a = read_bytes_retry(a, clock);
  auto bytes_b = read_bytes_retry(b, clock);
  return bytes_a && bytes_b && *bytes_a == *bytes_b;
}

// Drops the reason for a failure: the callers take a path that doesn't resolve as lying outside
// the folder.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  auto resolved = canonical_path(path);
  if (!resolved) return std::nullopt;
  return *resolved;
}

}  // namespace

bool has_image_name(std::string_view path) {
  // The last dot of the whole path is used. In "shots.png/readme" the extension becomes
  // "png/readme", which is not in the list, so a dot in a folder's name doesn't mislead.
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension = base::ascii_lower(path.substr(dot + 1));
  return std::ranges::find(kImageExtensions, extension) != kImageExtensions.end();
}

// The whole trimmed type must match, so one with parameters after a ";" gives none. The views
// point to literals and stay valid after the call.
std::optional<std::string_view> image_mime_extension(std::string_view mime) {
  std::string type = base::ascii_lower(base::trim(mime));
  if (type == "image/png") return "png";
  if (type == "image/jpeg" || type == "image/jpg") return "jpg";
  if (type == "image/gif") return "gif";
  if (type == "image/webp") return "webp";
  if (type == "image/bmp") return "bmp";
  if (type == "image/tiff") return "tiff";
  if (type == "image/heic") return "heic";
  return std::nullopt;
}

std::string bash_quoted_path(std::string_view path) {
  std::string text = to_forward_slashes(path);
  std::string prefix;
  // Four characters are needed, so "C:/" alone is quoted whole. `C:\My Docs\a.png` becomes C:/'My
  // Docs/a.png'.
  bool drive = text.size() >= 4 &&
               ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) && text[1] == ':' &&
               text[2] == '/';
  if (drive) {
    prefix = text.substr(0, 3);
    text.erase(0, 3);
  }
  return prefix + sh_quote(text);
}

Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target,
                                base::Clock& clock) {
  // The target is made before the source is listed, so an empty folder is copied too, and a source
  // that can't be listed leaves an empty target.
  TRY(create_dirs(target));
  std::error_code ec;
  auto entries = detail::list_dir(source, ec);
  if (ec) return Error::from_errno("list", source.string(), ec.value());
  for (const auto& entry : entries) {
    auto kind = entry_kind(entry.path());
    if (!kind) return kind.error();
    const auto to = target / entry.path().filename();
    // Skipping links also keeps a link to a parent folder from making the recursion endless.
    if (*kind == EntryKind::Link) continue;  // neither followed nor copied
    if (*kind == EntryKind::Folder) {
      TRY(copy_dir_recursive(entry.path(), to, clock));
    } else if (*kind == EntryKind::File) {
      // An entry of any other kind is passed over without an error.
      TRY(copy_file_replacing(entry.path(), to, clock));
    }
  }
  return {};
}

std::vector<std::string> copy_items_stamped(const std::filesystem::path& folder,
                                            const std::vector<std::string>& paths, base::Clock& clock) {
  std::vector<std::string> copies;
  if (!create_dirs(folder)) return copies;
  write_ignore_all(folder);
  // Resolved after the folder has been made. Comparing resolved paths catches a source that
  // reaches the folder through a link or "..".
  const auto canonical_folder = canonical_or_none(folder);
  // One time serves the whole call and the index keeps equal names apart: "a/x.png" and "b/x.png"
  // at 1000 become "1000-0-x.png" and "1000-1-x.png".
  const std::uint64_t ms = clock.now_unix_ms();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::filesystem::path source = paths[i];
    auto resolved = canonical_or_none(source);
    if (resolved && canonical_folder && path_is_within(*resolved, *canonical_folder)) {
      copies.push_back(paths[i]);
      continue;
    }
    std::string name = source.filename().string();
    // A path ending in a separator, such as "/tmp/shots/", has an empty file name and is copied as
    // "file".
    if (name.empty() || !base::is_valid_utf8(name)) name = "file";
    const auto target = folder / fmt::format("{}-{}-{}", ms, i, name);
    // A link to a folder given in the list is followed and its contents copied, while links found
    // inside the folder are skipped.
    Result<void> copied = is_folder_following_links(source) ? copy_dir_recursive(source, target, clock)
                                                            : copy_file_replacing(source, target, clock);
    // The result can be shorter than `paths`, so a caller can't match the two by index.
    if (copied && base::is_valid_utf8(path_text(target))) copies.push_back(path_text(target));
  }
  return copies;
}

std::vector<std::string> ensure_uploads_dir(const std::filesystem::path& workspace,
                                            const std::vector<std::string>& paths, base::Clock& clock) {
  const auto uploads = workspace / kUploads;
  (void)create_dirs(uploads);  // a folder that can't be made fails the write that follows
  write_ignore_all(uploads);
  auto copies = copy_items_stamped(uploads / "screenshots", paths, clock);
  // One success is enough to return the copies alone: with three paths and one copied, the result
  // holds that one.
  return copies.empty() ? paths : copies;
}

std::vector<std::string> copy_dropped_images(const std::filesystem::path& workspace,
                                             const std::vector<std::string>& paths, base::Clock& clock) {
  const auto uploads = workspace / kUploads;
  // Before the first drop the folder may not exist and this is none; no source can lie inside it
  // then.
  const auto canonical_uploads = canonical_or_none(uploads);
  std::vector<std::string> result;
  result.reserve(paths.size());
  for (const std::string& given : paths) {
    const std::filesystem::path source = given;
    // Links followed: a link to an image counts as the image.
    std::error_code ec;
    bool is_file = std::filesystem::is_regular_file(source, ec);
    // The workspace must already exist, since create_dirs further down would otherwise build it
    // along with the uploads folder.
    if (!has_image_name(given) || !is_file || !is_folder_following_links(workspace)) {
      result.push_back(given);
      continue;
    }
    // Past the paste's limit a drop is no attachment to copy (nor to read for its bytes).
    if (const std::uintmax_t size = std::filesystem::file_size(source, ec); ec || size > kAttachedImageLimit) {
      result.push_back(given);
      continue;
    }
    auto resolved = canonical_or_none(source);
    if (resolved && canonical_uploads && path_is_within(*resolved, *canonical_uploads)) {
      result.push_back(given);
      continue;
    }
    // Made only once an image has passed the checks, so dropping other files leaves no folder
    // behind.
    const auto dropped = uploads / "dropped";
    if (!create_dirs(dropped)) {
      result.push_back(given);
      continue;
    }
    write_ignore_all(dropped);
    std::string name = source.filename().string();
    if (name.empty() || !base::is_valid_utf8(name)) name = "image.png";
    // Split at the last dot, which stays with the extension: "a.b.png" gives "a.b" and ".png", and
    // a second version becomes "a.b 2.png".
    std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot);

    std::filesystem::path candidate = dropped / name;
    std::optional<std::string> output;
    // Ends at the first free name or the first equal file. If "cat.png" is another picture and
    // "cat 2.png" is this one, the second path is reused and nothing is copied.
    for (int n = 2; path_exists(candidate); ++n) {
      if (same_content(source, candidate, clock)) {
        output = path_text(candidate);
        break;
      }
      candidate = dropped / fmt::format("{} {}{}", stem, n, extension);
    }
    // The copy creates its file exclusively, so if the name is taken after the check above, the
    // copy fails and the given path is returned; the other file is not overwritten.
    if (!output && copy_file_new(source, candidate, clock)) output = path_text(candidate);
    result.push_back(output.value_or(given));
  }
  return result;
}

void remove_legacy_skill_dir(const std::filesystem::path& folder, base::Clock& clock) {
  auto skill = read_bytes_retry(folder / "SKILL.md", clock);
  // A "SKILL.md" that is missing or unreadable counts as not outdated, which keeps the folder.
  bool outdated = skill && skill->find(kLegacySkillMark) != std::string::npos;
  auto names = list_folder(folder);
  if (!names) return;
  // Every name is checked before anything is deleted, because remove_tree takes the whole folder
  // and a user's own file would go with it.
  for (const std::string& name : *names)
    if (std::ranges::find(kSkillFiles, name) == kSkillFiles.end()) return;
  if (outdated) (void)remove_tree(folder);  // best effort: a leftover does no harm
}

bool screenshot_all_displays_setting(const DataFolder& data) {
  return read_settings(data).screenshot_all_displays;
}

Result<std::vector<std::string>> capture_screenshot(const DataFolder& data, std::string_view project_folder,
                                                    bool all_displays, const ScreenshotServices& services) {
  base::Clock& clock = data.clock();
  // The monotonic clock times the work, unaffected by changes to the system time; the Unix time
  // below is for file names.
  const auto started = clock.mono_now();
  auto project = data.project_data_dir(project_folder);
  if (!project) return Error("no project dir");
  const std::uint64_t ms = clock.now_unix_ms();
  // The log gets the actual reason, the caller the fixed text for the user.
  auto fail = [&](std::string_view why) -> Error {
    data.log().line(fmt::format("[lumo] screenshot: {}", why));
    if (services.screen_off) services.screen_off();
    return Error(std::string(kCaptureFailed));
  };
  if (!services.capture_png) return fail("no screen capture here");
  auto images = services.capture_png(all_displays);
  if (!images) return fail(images.error().message());

  std::vector<std::string> files;
  const auto folder = *project / "screenshots";
  for (auto& [number, png] : *images) {
    // Without the number there is one name for the whole capture, so `capture_png(false)` must
    // give no more than one image.
    const auto file =
        folder / (all_displays ? fmt::format("{}-{}.png", ms, number) : fmt::format("{}.png", ms));
    // A display whose file can't be written is logged and skipped; the others are still saved.
    if (auto written = write_screenshot_png(file, std::move(png), clock, data.log()); !written) {
      data.log().line(fmt::format("[lumo] screenshot: {}", written.error().message()));
      continue;
    }
    files.push_back(path_text(file));
  }
  // Reached when every write failed or the capture gave no image. `fail` isn't used, as each
  // failed write is already in the log.
  if (files.empty()) {
    if (services.screen_off) services.screen_off();
    return Error(std::string(kCaptureFailed));
  }
  if (services.taken) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now() - started);
    services.taken(static_cast<std::uint64_t>(elapsed.count()), files.size());
  }
  return files;
}

Result<std::string> screenshot_test_work(const DataFolder& data, const ScreenshotServices& services) {
  const std::optional<std::filesystem::path> root = data.root();
  if (!root) return Error("no home folder");
  const std::filesystem::path folder = *root / "test";
  TRY(create_dirs(folder, DirAccess::Private));
  if (!services.capture_png) return Error("capture failed: no screen capture here");
  // The first display is all the check looks at.
  auto images = services.capture_png(false);
  if (!images) return images.error().with_context("capture failed");
  if (images->empty()) return Error("capture failed: no display found");
  // The name is fixed, so each check replaces the last one's file; front() is valid because an
  // empty list was refused above.
  const std::filesystem::path file = folder / "onboarding-test.png";
  TRY(write_screenshot_png(file, std::move(images->front().second), data.clock(), data.log()));
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  // The error is tested first, as the size means nothing when reading it failed. A file of exactly
  // 10000 bytes is refused, one of 10001 passes.
  if (ec || size <= 10000) return Error("capture looks empty — Screen Recording not granted?");
  return path_text(file);
}

}  // namespace lumo::platform
