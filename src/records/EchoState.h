// EchoState: three settings of the voice pipeline shared between its threads and the settings
// code. Each cell is an atomic held by shared ownership; a copy of EchoState shares the cells, so
// a value stored through one copy is what every other copy reads next. No lock is involved.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lumo::records {

enum class InterruptSensitivity : std::uint8_t { Low = 0, Medium = 1, High = 2 };
enum class TurnEndPatience : std::uint8_t { Quick = 0, Normal = 1, Patient = 2 };

struct EchoState {
  std::shared_ptr<std::atomic<bool>> echo_cancel;
  std::shared_ptr<std::atomic<InterruptSensitivity>> interrupt_sensitivity;
  std::shared_ptr<std::atomic<TurnEndPatience>> turn_end_patience;
};

// New cells at their initial values: echo cancelling off, medium sensitivity, normal patience.
EchoState new_echo_state();

// The "interrupt_sensitivity" setting (or a device profile's value): "low" and "high", anything
// else medium.
InterruptSensitivity interrupt_sensitivity_from_text(std::string_view text);
// The "pause_wait" setting: "quick" and "patient", anything else (a missing key included) normal.
TurnEndPatience turn_end_patience_from_text(std::string_view text);

}  // namespace lumo::records
