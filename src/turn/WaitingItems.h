// What waits on the user right now, one line each, for the voice's opening note: the agent's
// question the question window shows, and the request in the Review window.
#pragma once

#include "platform/Forward.h"

#include <string>
#include <vector>

namespace lumo::turn {

class AskState;
class ReviewState;

// "• an agent's question in “<chat title>”: <question>" (the place only when the chat is found in a
// recent project and has a title) and "• a request in the Review window: <request>", each text cut
// to 200 characters; empty when nothing waits. The two locks are taken one after the other.
std::vector<std::string> waiting_items_text(const AskState& cards, const ReviewState& review,
                                            const platform::DataFolder& data);

}  // namespace lumo::turn
