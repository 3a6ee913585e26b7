/*
 * Creates the shared setting cells and maps setting texts to their enum values. The texts are
 * matched exactly, letter case included, so "High" or an empty text gives the middle value.
 */
#include "records/EchoState.h"

namespace lumo::records {

EchoState new_echo_state() {
  // Two calls share nothing; only copies of one result do.
  return {std::make_shared<std::atomic<bool>>(false),
          std::make_shared<std::atomic<InterruptSensitivity>>(InterruptSensitivity::Medium),
          std::make_shared<std::atomic<TurnEndPatience>>(TurnEndPatience::Normal)};
}

InterruptSensitivity interrupt_sensitivity_from_text(std::string_view text) {
  if (text == "low") return InterruptSensitivity::Low;
  if (text == "high") return InterruptSensitivity::High;
  return InterruptSensitivity::Medium;
}

TurnEndPatience turn_end_patience_from_text(std::string_view text) {
  if (text == "quick") return TurnEndPatience::Quick;
  if (text == "patient") return TurnEndPatience::Patient;
  return TurnEndPatience::Normal;
}

}  // namespace lumo::records
