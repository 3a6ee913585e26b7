#include "backend/ReportFiles.h"

#include "base/Base64.h"
#include "base/Text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::backend {

namespace fs = std::filesystem;

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array kMimeTable = {
    MimeRow{"png", "image/png"},        MimeRow{"jpg", "image/jpeg"},          MimeRow{"jpeg", "image/jpeg"},
    MimeRow{"gif", "image/gif"},        MimeRow{"webp", "image/webp"},         MimeRow{"heic", "image/heic"},
    MimeRow{"pdf", "application/pdf"},  MimeRow{"txt", "text/plain"},          MimeRow{"log", "text/plain"},
    MimeRow{"md", "text/markdown"},     MimeRow{"json", "application/json"},   MimeRow{"mov", "video/quicktime"},
};

std::string attachment_name(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  return name.empty() || !base::is_valid_utf8(name) ? std::string("file") : name;
}

std::string errno_text(int error) { return std::strerror(error); }

// The whole file, read through one descriptor.
Result<std::string> read_whole(const std::string& path, std::uint64_t size_hint) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(errno_text(errno));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size_hint));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      return Error(errno_text(error));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string_view mime_for_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = base::ascii_lower(path.substr(dot + 1));
  for (const MimeRow& row : kMimeTable)
    if (row.extension == extension) return row.mime;
  return "application/octet-stream";
}

Result<nlohmann::ordered_json> read_report_files(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxReportFiles) return Error(fmt::format("At most {} files — remove some.", kMaxReportFiles));
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    const std::string name = attachment_name(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Error(fmt::format("{} isn't there any more — remove it.", name));
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode))
      return Error(fmt::format("{} is a folder — add the files in it instead (or a .zip).", name));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) return Error(fmt::format("{} is empty — remove it.", name));
    if (size > kMaxReportFileBytes)
      return Error(fmt::format("{} is over {} MB — remove it, or send a smaller one.", name, 10));
    if (total + size > kMaxReportTotalBytes)
      return Error(fmt::format("The files are over {} MB together — remove some.", 20));
    auto bytes = read_whole(path, size);
    if (!bytes)
      return bytes.error().with_message(fmt::format("{} can't be read ({}).", name, bytes.error().message()));
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["name"] = name;
    item["mime"] = mime_for_extension(path);
    item["data"] = base::base64_encode(*bytes);
    items.push_back(std::move(item));
    total += size;
  }
  return items;
}

}  // namespace lumo::backend
