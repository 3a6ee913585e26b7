/*
 * Decodes the leading UTF-8 character, upper-cases just its bytes through ICU and appends the
 * remainder as it stands.
 */
#include "base/Capitalize.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace lumo::base {

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // A UTF-8 character takes at most four bytes, so this window suffices and the int32_t offset
  // cannot overflow on a long text.
  const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
  std::int32_t size = 0;
  UChar32 first = 0;
  U8_NEXT(bytes, size, window, first);
  if (first < 0) return std::string(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), size), sink, nullptr, status);
  // Assigning discards whatever the sink received before the failure, so the original character
  // stands once.
  if (U_FAILURE(status)) out.assign(text.substr(0, static_cast<std::size_t>(size)));
  out.append(text.substr(static_cast<std::size_t>(size)));
  return out;
}

}  // namespace lumo::base
