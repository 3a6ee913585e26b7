#include "platform/FileRange.h"

#include "platform/FileReading.h"
#include "platform/detail/FileSystems.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumo::platform {

namespace {

// SplitMix64's finaliser: spreads the birth time over all bits before it is folded in.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

namespace detail {

OpenFileInfo open_file_info_of(const struct ::statx& st) {
  // Linux hands a freed inode number to the next new file at once, so a file rewritten twice
  // through renames can come back with its first inode number. The birth time, where the file
  // system keeps one, tells those files apart.
  std::uint64_t generation = st.stx_ino;
  if (st.stx_mask & STATX_BTIME)
    generation ^= mix(static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1'000'000'000ULL + st.stx_btime.tv_nsec);
  generation &= kWebNumberMask;
  // 0 means "no generation" to the callers.
  return OpenFileInfo{static_cast<std::uint64_t>(st.stx_size), generation == 0 ? 1 : generation};
}

}  // namespace detail

Result<OpenFileInfo> open_file_info(const File& file) {
  struct statx st {};
  if (::statx(file.fd(), "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE | STATX_BTIME, &st) != 0)
    return Error::from_errno("statx", "an open file", errno);
  return detail::open_file_info_of(st);
}

Result<std::string> read_file_range(const File& file, std::uint64_t from, std::uint64_t to) {
  // Read in steps rather than sizing the buffer from `to` at once: callers read "to the end"
  // with a `to` beyond the file. No step is larger than what the file held past `from` when the
  // read began (and a little more, to read on in a file that grew since), so that reading the
  // rest of a small file costs no zeroed buffer of a megabyte.
  constexpr std::uint64_t kStep = 1 << 20;
  constexpr std::uint64_t kGrowthStep = 4096;
  struct stat st {};
  std::uint64_t held = kStep;  // what the file holds from `from` on, as far as known
  if (::fstat(file.fd(), &st) == 0 && st.st_size >= 0)
    held = static_cast<std::uint64_t>(st.st_size) > from ? static_cast<std::uint64_t>(st.st_size) - from : 0;
  std::string data;
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min({to - from, kStep, std::max(held, kGrowthStep)}));
    const std::size_t done = data.size();
    data.resize(done + want);
    const auto n = read_at(file, from, data.data() + done, want);
    if (!n) return n.error();
    data.resize(done + *n);
    if (*n == 0) break;  // the end of the file (it may have shrunk)
    from += *n;
    held = held > *n ? held - *n : 0;
  }
  return data;
}

}  // namespace lumo::platform
