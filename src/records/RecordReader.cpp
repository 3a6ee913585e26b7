/*
 * Builds the refusal messages for the record reader templates, whose header therefore needs no
 * fmt.
 */
#include "records/RecordReader.h"

#include <fmt/format.h>

namespace lumo::records::detail {

std::string quoted(std::string_view what, std::string_view name) {
  return fmt::format("{} \"{}\"", what, name);
}

std::string invalid_length(std::size_t found, std::string_view record, std::size_t expected) {
  // One value for a Loop gives "invalid length 1, expected struct Loop with 10 elements".
  return fmt::format("invalid length {}, expected struct {} with {} element{}", found, record, expected,
                     expected == 1 ? "" : "s");
}

}  // namespace lumo::records::detail
