#include "platform/WholeFileLock.h"

#include <cerrno>
#include <sys/file.h>

namespace lumo::platform {

// flock locks belong to the open file description, so two opens of one file in the same
// process exclude each other too, and the lock goes with the last descriptor of that open.
Result<void> lock_whole_file(const File& file, std::string_view what) {
  while (::flock(file.fd(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return Error::from_errno("flock", what, errno);
  }
  return {};
}

Result<bool> try_lock_whole_file(const File& file, std::string_view what) {
  while (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return Error::from_errno("flock", what, errno);
  }
  return true;
}

}  // namespace lumo::platform
