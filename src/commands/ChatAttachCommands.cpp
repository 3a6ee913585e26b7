/*
 * Puts pasted and dropped images into an uploads folder below the chat's work folder and returns
 * the resulting paths as JSON. Both commands resolve the target the same way, make the uploads
 * folder and then its subfolder, and write the ignore file before any picture goes in. They differ
 * when something is in the way: a paste has no file of its own yet, so the problem is returned as
 * an error, while a drop can fall back to the paths it was given.
 */
#include "commands/ChatAttachCommands.h"

#include "base/Base64.h"
#include "base/DateTime.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "platform/AgentFiles.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/SystemInfo.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "platform/Analytics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>

namespace lumo::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUploads = ".lumo-uploads";

// Where the chat's files go: the folder its agent works in when the chat loads, else `folder`.
fs::path target_folder(const CommandContext& context, const std::string& folder, const std::optional<std::string>& sid) {
  if (sid)
    if (auto chat = store::load_session(context.data, folder, *sid))
      return store::chat_work_folder(context.data, folder, *chat);
  return fs::path(folder);
}

// A folder of the uploads that is a real folder, never a link that leads elsewhere.
Result<void> make_real_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error::from_error_code(ec.message(), ec);
  // `create_directories` reports no error when the path is already a link to a directory, so the
  // path is looked at again with `symlink_status`, which doesn't follow the link.
  if (!fs::is_directory(fs::symlink_status(path, ec)) || ec) return Error(path.string() + " isn't a real folder");
  return {};
}

// The `*` pattern covers the folder's whole content, the ignore file included, so the project's
// own ignore rules needn't change. The file is rewritten on each call, and a failed write isn't
// reported.
void keep_out_of_git(const fs::path& uploads) {
  std::ofstream(uploads / ".gitignore", std::ios::trunc) << "*\n";
}

// The checks on data, target, type and size run before anything is created, so a refused paste
// leaves no empty folders behind.
Result<JsonText> attach_pasted_image(CommandContext& context, const std::string& data, const std::string& mime,
                                     const std::string& folder, const std::optional<std::string>& sid) {
  auto bytes = base::base64_decode(data);
  if (!bytes) return bytes.error().with_context("not an image");
  const fs::path target = target_folder(context, folder, sid);
  if (base::trim(target.string()).empty()) return Error("Pick a project first.");
  // Milliseconds become seconds, then the local offset is added so that the file name shows local
  // time; without a known offset the stamp is in UTC.
  const std::int64_t now = static_cast<std::int64_t>(context.clock.now_unix_ms() / 1000);
  const std::string stamp = base::file_time_stamp(now + platform::local_utc_offset_at(now).value_or(0));
  auto extension = platform::image_mime_extension(mime);
  if (!extension) return Error("Only images can be pasted as attachments.");
  if (bytes->empty()) return Error("The pasted image is empty.");
  if (bytes->size() > platform::kAttachedImageLimit) return Error("The pasted image is too big (over 25 MB).");
  std::error_code ec;
  // The chat's folder must exist already: `create_directories` would otherwise build the missing
  // parents too.
  if (!fs::is_directory(target, ec)) return Error("The chat's folder isn't there.");
  const fs::path uploads = target / kUploads;
  // The outer folder is checked before the inner one, since a link in its place would carry
  // `pasted` elsewhere with it.
  for (const fs::path& part : {uploads, uploads / "pasted"})
    if (auto made = make_real_folder(part); !made) return made.error().with_context("pasted images folder");
  keep_out_of_git(uploads);
  fs::path file = uploads / "pasted" / fmt::format("Pasted image {}.{}", stamp, *extension);
  // Pastes with the same stamp S are named "Pasted image S.png", then "Pasted image S 2.png". With
  // `symlink_status` a link whose target is missing counts as a taken name too.
  for (int n = 2; fs::exists(fs::symlink_status(file, ec)); ++n)
    file = uploads / "pasted" / fmt::format("Pasted image {} {}.{}", stamp, n, *extension);
  // The bytes are moved away here, so the checks that read them have to come earlier.
  auto written = platform::write_file_atomic(file, std::move(*bytes), platform::WriteAccess::Private,
                                             platform::Durability::Synced, context.clock, context.log);
  if (!written) return written.error().with_context("saving the pasted image");
  return JsonText{base::compact_json(nlohmann::ordered_json(file.string()))};
}

// The dropped pictures copied into the uploads' "dropped" folder; the paths as given when that
// folder can't be made as a real folder (never through a link that leads elsewhere).
std::vector<std::string> copy_images(const fs::path& target, const std::vector<std::string>& paths,
                                     base::Clock& clock) {
  std::error_code ec;
  // A missing folder, or a drop without a single image name, returns before anything is created.
  if (!fs::is_directory(target, ec) || std::ranges::none_of(paths, platform::has_image_name)) return paths;
  const fs::path uploads = target / kUploads;
  for (const fs::path& part : {uploads, uploads / "dropped"})
    if (!make_real_folder(part)) return paths;
  keep_out_of_git(uploads);
  return platform::copy_dropped_images(target, paths, clock);
}

}  // namespace

void add_chat_attach_commands(CommandRegistry& registry) {
  registry.add_sync(
      "attach_pasted_image",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto data = TRY(args.get<std::string>("data"));
        auto mime = TRY(args.get<std::string>("mime"));
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.optional<std::string>("sid"));
        return attach_pasted_image(context, data, mime, folder, sid);
      },
      SyncThread::BlockingPool);

  registry.add_blocking("attach_copy_images", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto paths = TRY(args.get<std::vector<std::string>>("paths"));
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.optional<std::string>("sid"));
    // Once per drop that holds a picture, before anything is copied.
    if (std::ranges::any_of(paths, platform::has_image_name))
      context.workspace.analytics.track_action("chat_action", "attach", nlohmann::ordered_json{{"kind", "image_drop"}});
    // The job takes over its arguments because it runs after this handler has returned; `context`
    // is held by reference and must outlive it.
    return BlockingJob([&context, paths = std::move(paths), folder = std::move(folder),
                        sid = std::move(sid)]() -> Result<JsonText> {
      const fs::path target = target_folder(context, folder, sid);
      // Without a folder to copy into, the drop keeps its original paths, where a paste returns an
      // error.
      if (base::trim(target.string()).empty()) return JsonText{base::compact_json(nlohmann::ordered_json(paths))};
      return JsonText{base::compact_json(nlohmann::ordered_json(copy_images(target, paths, context.clock)))};
    });
  });
}

}  // namespace lumo::commands
