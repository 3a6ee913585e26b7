#include "platform/ProgramReplace.h"

#include "platform/AtomicWrite.h"
#include "platform/detail/GioLibrary.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumo::platform {

namespace {

std::string system_error(const std::filesystem::path& path, int error) {
  return fmt::format("{}: {}", path.string(), std::strerror(error));
}

// Copies `source` to a new file `target` (created, never followed) and flushes it.
Result<void> write_flushed_copy(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Error(system_error(source, errno));
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    int error = errno;
    ::close(in);
    return Error(system_error(target, error));
  }
  char buffer[64 * 1024];
  int error = 0;
  while (true) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t sent = 0; sent < got;) {
      ssize_t put = ::write(out, buffer + sent, static_cast<std::size_t>(got - sent));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        error = errno;
        break;
      }
      sent += put;
    }
    if (error) break;
  }
  if (!error && ::fchmod(out, mode) != 0) error = errno;
  if (!error && ::fsync(out) != 0) error = errno;
  ::close(in);
  if (::close(out) != 0 && !error) error = errno;
  if (error) {
    ::unlink(target.c_str());
    return Error(system_error(target, error));
  }
  return {};
}

void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: the renames are done; only their durability is left to the system
  (void)::fsync(fd);   // best effort, as above
  ::close(fd);
}

struct Swap {
  std::filesystem::path target;
  std::filesystem::path temp;
  std::filesystem::path previous;  // empty when there was no old file
  bool replaced = false;
};

}  // namespace

Result<void> replace_program_files(const std::filesystem::path& folder, std::span<const ProgramFile> files) {
  std::vector<Swap> swaps;
  auto remove_temps = [&swaps] {
    for (const Swap& swap : swaps) ::unlink(swap.temp.c_str());
  };
  for (const ProgramFile& file : files) {
    Swap swap{.target = folder / file.name,
              .temp = folder / fmt::format(".{}.update-{}-{}", file.name, ::getpid(), next_temp_file_number()),
              .previous = {}};
    if (auto written = write_flushed_copy(file.source, swap.temp, file.executable ? 0755 : 0644); !written) {
      remove_temps();
      return written;
    }
    swaps.push_back(std::move(swap));
  }
  // The old files stay reachable until every new one is in place.
  for (Swap& swap : swaps) {
    std::filesystem::path previous =
        folder / fmt::format(".{}.previous-{}-{}", swap.target.filename().string(), ::getpid(), next_temp_file_number());
    if (::link(swap.target.c_str(), previous.c_str()) == 0) {
      swap.previous = previous;
    } else if (errno != ENOENT) {
      int error = errno;
      for (const Swap& done : swaps)
        if (!done.previous.empty()) ::unlink(done.previous.c_str());
      remove_temps();
      return Error(system_error(swap.target, error));
    }
  }
  for (Swap& swap : swaps) {
    if (::rename(swap.temp.c_str(), swap.target.c_str()) != 0) {
      int error = errno;
      for (Swap& done : swaps) {
        if (done.replaced && !done.previous.empty()) {
          (void)::rename(done.previous.c_str(), done.target.c_str());  // best effort: the old file back
        } else if (!done.previous.empty()) {
          ::unlink(done.previous.c_str());
        }
        if (!done.replaced) ::unlink(done.temp.c_str());
      }
      return Error(system_error(swap.target, error));
    }
    swap.replaced = true;
  }
  for (const Swap& swap : swaps)
    if (!swap.previous.empty()) ::unlink(swap.previous.c_str());
  flush_folder(folder);
  return {};
}

bool system_shutting_down(base::Logger& log) {
  auto loaded = detail::gio_library(log);
  if (!loaded) return false;
  const detail::GioLibrary& gio = **loaded;
  GError* failure = nullptr;
  GDBusConnection* bus = gio.bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure);
  if (!bus) {
    gio.clear_error(&failure);
    return false;
  }
  GVariant* reply = gio.dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Properties", "Get",
      gio.variant_new("(ss)", "org.freedesktop.login1.Manager", "PreparingForShutdown"),
      detail::variant_type("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &failure);
  gio.object_unref(bus);
  if (!reply) {
    gio.clear_error(&failure);
    return false;
  }
  GVariant* value = nullptr;
  gio.variant_get(reply, "(v)", &value);
  bool shutting_down =
      value && gio.variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && gio.variant_get_boolean(value);
  if (value) gio.variant_unref(value);
  gio.variant_unref(reply);
  return shutting_down;
}

}  // namespace lumo::platform
