#include "backend/PercentCoding.h"

#include "base/HtmlEscape.h"
#include "base/Text.h"
#include "base/Url.h"

namespace lumo::backend {

std::string percent_encode_component(std::string_view text) { return base::percent_encode_segment(text); }

std::string percent_decode_component(std::string_view text) { return base::to_valid_utf8(base::query_decode(text)); }

std::string html_escape(std::string_view text) { return base::html_escaped(text); }

}  // namespace lumo::backend
