/*
 * Turns answer text into JSON; blank text and text that fails to parse give the same default
 * result.
 */
#include "backend/detail/AnswerBody.h"

#include "base/JsonTree.h"
#include "base/Text.h"

namespace lumo::backend::detail {

AnswerBody read_answer_body(std::string_view text) {
  if (base::trim(text).empty()) return {};
  auto parsed = base::parse_json(text);
  if (!parsed) return {};
  return {std::move(*parsed), true};
}

}  // namespace lumo::backend::detail
