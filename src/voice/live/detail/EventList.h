// Appending one event of any kind to a list of live events.
#pragma once

#include "voice/live/LiveEvent.h"

#include <utility>

namespace lumo::voice::live::detail {

template <class T>
void push_event(LiveEvents& events, T event) {
  events.push_back(LiveEvent{LiveEvent::Kind(std::move(event))});
}

}  // namespace lumo::voice::live::detail
