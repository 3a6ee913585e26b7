// Which chat titles the program once took from its own prompts: a fact of the record alone, which
// the chat list keeps beside each record (so it stands apart from the title job's work).
#include "store/ChatTitles.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace lumo::store {

namespace {

// Titles the program once took from its own prompts; the start-up repair retitles them.
constexpr std::array<std::string_view, 2> kPromptTitleHeads = {"In 3 or 4 plain spoken sentences",
                                                               "[Lumo internal]"};

}  // namespace

bool has_prompt_title(const records::Session& session) {
  return std::any_of(kPromptTitleHeads.begin(), kPromptTitleHeads.end(),
                     [&](std::string_view head) { return session.title.starts_with(head); });
}

}  // namespace lumo::store
