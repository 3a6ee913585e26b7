// An error that callers branch on: an enum kind beside the text a user or a log sees. Callers
// switch on the kind; the text is shown or logged as it is and never read for its cause.
#pragma once

#include <string>

namespace lumo::base {

template <class Kind>
struct KindedError {
  Kind kind{};
  std::string message;

  bool operator==(const KindedError&) const = default;
};

}  // namespace lumo::base
