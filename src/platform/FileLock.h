// An exclusive lock on a file's name, held among the threads of this process (a mutex per path)
// and across processes (an advisory lock on "<path>.lock" beside it). It is how shared JSON files
// are updated without losing another writer's change, and how running copies of Lumo exclude
// each other where a named lock is needed.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace lumo::platform {

class FileLock {
 public:
  // Waits for the lock. Another process that holds it for longer than `limit` makes this fail
  // with TimedOut ("<path> is busy (another Lumo or helper holds it)"), which is worth retrying
  // later, rather than wait for ever. The lock file is never reached through a link. The folder
  // must exist.
  static Result<FileLock> acquire(const std::filesystem::path& path, base::Clock& clock,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10));

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  FileLock(std::shared_ptr<std::mutex> mutex, int fd) : m_mutex(std::move(mutex)), m_fd(fd) {}
  std::shared_ptr<std::mutex> m_mutex;
  int m_fd = -1;
};

}  // namespace lumo::platform
