/*
 * Reads the host name from the system and repairs its UTF-8 before trimming it.
 */
#include "platform/DeviceName.h"

#include "base/Text.h"

#include <unistd.h>

#include <array>

namespace lumo::platform {

std::string device_name() {
  std::array<char, 256> name{};
  // The last byte stays zero, so the text always ends.
  if (::gethostname(name.data(), name.size() - 1) != 0) return "PC";
  std::string text(base::trim(base::to_valid_utf8(name.data())));
  return text.empty() ? "PC" : text;
}

}  // namespace lumo::platform
