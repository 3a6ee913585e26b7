/*
 * Fills a buffer from the kernel's getrandom and builds hexadecimal text from such bytes.
 */
#include "platform/SecureRandom.h"

#include <cerrno>
#include <sys/random.h>
#include <vector>

namespace lumo::platform {

Result<void> fill_secure_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The kernel may return fewer bytes than asked, so each call asks for the rest after `done`.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("getrandom", "random bytes", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> secure_random_hex(std::size_t bytes) {
  std::vector<std::byte> raw(bytes);
  TRY(fill_secure_random(raw));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (std::byte b : raw) {
    // High half first: 0x3F gives "3f".
    out += kDigits[std::to_integer<unsigned>(b) >> 4];
    out += kDigits[std::to_integer<unsigned>(b) & 15];
  }
  return out;
}

}  // namespace lumo::platform
