// One browser sign-in as its wait holds it: the listener, its one-time values and its cancel flag.
#pragma once

#include "backend/Signin.h"
#include "platform/LoopbackListener.h"

#include <atomic>
#include <memory>
#include <string>

namespace lumo::backend {

struct Signin::Attempt {
  platform::LoopbackListener listener;
  // Sent to the page and expected back with the callback.
  std::string state;
  // Kept here; the page saw only its challenge.
  std::string verifier;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::string address;
  // Its end was told to the windows (under the sign-in's m_told_mutex).
  bool told = false;
};

}  // namespace lumo::backend
