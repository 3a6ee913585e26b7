// The requests that reach the sign-in's listener, read side by side: every connection the listener
// accepts is read without waiting, each within a time limit of its own, so a connection that
// sends nothing (or too slowly) never keeps the browser's return waiting behind it.
#pragma once

#include "base/Clock.h"
#include "platform/LoopbackListener.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace lumo::backend::detail {

// How long one connection may take to send its request line.
inline constexpr std::chrono::seconds kSigninReadTimeout{5};
// The most bytes read of one request: its first line is all that is looked at.
inline constexpr std::size_t kSigninReadBytes = 8192;
// The most connections read at once; past it the oldest is answered and closed to make room.
inline constexpr std::size_t kSigninOpenReads = 16;

// One connection whose request line is in (or whose time ran out: then the line is what came,
// often nothing).
struct SigninRequest {
  platform::LoopbackConnection connection;
  std::string line;
};

class SigninRequests {
 public:
  // Both must outlive the reader; the listener does not wait when accepting.
  SigninRequests(base::Clock& clock, platform::LoopbackListener& listener) : m_clock(clock), m_listener(listener) {}

  // Accepts every connection that waits, reads what each has sent, and gives the first one whose
  // request line is complete, or whose peer ended its side, or whose time is up; none when no
  // connection is ready.
  std::optional<SigninRequest> next();

 private:
  struct Reading {
    platform::LoopbackConnection connection;
    std::string bytes;
    base::MonoTime until;
  };

  base::Clock& m_clock;
  platform::LoopbackListener& m_listener;
  std::deque<Reading> m_reading;
};

}  // namespace lumo::backend::detail
