#include "platform/FileLock.h"

#include "platform/detail/RetrySchedule.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace lumo::platform {

namespace {

// One mutex per path in this process. Entries nobody holds are pruned as the table grows, so it
// stays as small as the set of files being updated at once.
std::shared_ptr<std::mutex> mutex_for(const std::string& key) {
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::lock_guard guard(table_lock);
  if (table.size() > 256)
    std::erase_if(table, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto& slot = table[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, base::Clock& clock,
                                   std::chrono::milliseconds limit) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec).lexically_normal();
  auto mutex = mutex_for(absolute.string());
  std::unique_lock held(*mutex);

  auto lock_path = absolute;
  lock_path += ".lock";
  // A link planted at the lock's name would have the open create or lock a file elsewhere.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error::from_errno("open", lock_path.string(), errno);

  auto attempt = [&]() -> Result<void> {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("flock", lock_path.string(), errno);
    }
    return {};
  };
  auto locked = detail::retry_with_backoff(clock, limit, attempt,
                                           [](const Error& e) { return e.os_code() == EWOULDBLOCK; });
  if (!locked) {
    ::close(fd);
    if (locked.error().os_code() == EWOULDBLOCK)
      return Error(fmt::format("{} is busy (another Lumo or helper holds it)", path.string()),
                   base::ErrorKind::TimedOut);
    return locked.error();
  }
  held.release();  // the FileLock now owns the locked mutex
  return FileLock(std::move(mutex), fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_mutex(std::move(other.m_mutex)), m_fd(std::exchange(other.m_fd, -1)) {}

FileLock::~FileLock() {
  if (m_fd >= 0) {
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
  }
  if (m_mutex) m_mutex->unlock();
}

}  // namespace lumo::platform
